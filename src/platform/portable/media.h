// Pictures and file lists from the clipboard, and PNG files: the media interface of the platform
// layer as portable code over a backend's clipboard and files. The backends differ only in the
// code page of ANSI file lists and in the image library behind encode_png.
#pragma once

#include "platform/backend.h"
#include "platform/portable/dropfiles.h"

namespace pellix::platform {

// See Media::read_clipboard_media. A picture that cannot be decoded gives way to a file list
// offered with it; without one it is a malformed block.
ClipboardMedia read_clipboard_media(Clipboard& cb, const AnsiDecoder& ansi);

// See Media::write_png.
bool write_png(Files& files, const Text& path, const Picture& picture);

class PortableMedia final : public Media {
public:
    PortableMedia(Clipboard& cb, Files& files, AnsiDecoder ansi)
        : cb_(cb), files_(files), ansi_(std::move(ansi)) {}
    ClipboardMedia read_clipboard_media() override { return platform::read_clipboard_media(cb_, ansi_); }
    bool write_png(const Text& path, const Picture& picture) override {
        return platform::write_png(files_, path, picture);
    }

private:
    Clipboard& cb_;
    Files& files_;
    AnsiDecoder ansi_;
};

}  // namespace pellix::platform

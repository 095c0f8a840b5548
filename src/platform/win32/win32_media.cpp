// What the media interface needs of Windows itself: the ANSI code page of file lists and the PNG
// encoder of the Windows Imaging Component. The rest is the portable tier (portable/media.cpp).
#include <cstring>

#include "platform/portable/dropfiles.h"
#include "platform/portable/png_encoder.h"
#include "platform/win32/apartment.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/hresult_errors.h"
#include "platform/win32/wic_api.h"
#include "platform/win32/win32_backend.h"

namespace pellix::platform {

namespace win32 {

Text ansi_code_page_text(const std::string& bytes) {
    if (bytes.empty()) return Text();
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return latin1_text(bytes);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return text_of(out.data(), out.size());
}

}  // namespace win32

namespace {

using win32::check;
using win32::ComPtr;

// The bytes of a stream made on global memory.
std::vector<std::uint8_t> stream_bytes(IStream* stream) {
    HGLOBAL memory = nullptr;
    check("GetHGlobalFromStream", ::GetHGlobalFromStream(stream, &memory));
    STATSTG stat;
    std::memset(&stat, 0, sizeof stat);
    check("IStream::Stat", stream->Stat(&stat, STATFLAG_NONAME));
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const auto* p = static_cast<const std::uint8_t*>(::GlobalLock(memory));
    if (!p) win32::throw_win32("GlobalLock", ::GetLastError());
    std::vector<std::uint8_t> out(p, p + size);
    ::GlobalUnlock(memory);
    return out;
}

std::vector<std::uint8_t> encode_in_apartment(const Picture& picture) {
    ComPtr<IWICImagingFactory> factory;
    check("CoCreateInstance(WICImagingFactory)",
          ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             reinterpret_cast<void**>(factory.put())));
    ComPtr<IStream> stream;
    check("CreateStreamOnHGlobal", ::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    ComPtr<IWICBitmapEncoder> encoder;
    check("CreateEncoder", factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()));
    check("IWICBitmapEncoder::Initialize", encoder->Initialize(stream.get(), WICBitmapEncoderNoCache));
    ComPtr<IWICBitmapFrameEncode> frame;
    check("CreateNewFrame", encoder->CreateNewFrame(frame.put(), nullptr));
    check("IWICBitmapFrameEncode::Initialize", frame->Initialize(nullptr));
    check("SetSize", frame->SetSize(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height)));
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    check("SetPixelFormat", frame->SetPixelFormat(&format));
    if (!::IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA))
        throw PlatformError("SetPixelFormat", 0, "the PNG encoder does not take 32-bit BGRA pixels");
    const UINT stride = static_cast<UINT>(picture.width) * 4;
    check("WritePixels", frame->WritePixels(static_cast<UINT>(picture.height), stride,
                                            static_cast<UINT>(picture.bgra.size()),
                                            const_cast<BYTE*>(picture.bgra.data())));
    check("IWICBitmapFrameEncode::Commit", frame->Commit());
    check("IWICBitmapEncoder::Commit", encoder->Commit());
    return stream_bytes(stream.get());
}

}  // namespace

std::vector<std::uint8_t> encode_png(const Picture& picture) {
    if (!picture_is_valid(picture)) throw PlatformError("encode_png", 0, "the picture is empty or inconsistent");
    if (picture.bgra.size() > 0xFFFFFFFFull) throw PlatformError("encode_png", 0, "the picture is too large");
    std::vector<std::uint8_t> out;
    // in an apartment of its own, whatever the calling thread's
    win32::run_in_apartment(COINIT_MULTITHREADED, [&] { out = encode_in_apartment(picture); });
    return out;
}

}  // namespace pellix::platform

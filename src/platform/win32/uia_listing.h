// Listings of an element's children that survive churn among the children.
//
// A listing steps from child to child (GetNextSiblingElement from the previous one). A child that
// vanishes between two steps makes the step fail with UIA_E_ELEMENTNOTAVAILABLE, which reads like
// the parent being gone; in a chat list that is ordinary churn. The parent is tested to tell the
// two apart, and the listing starts again while it exists.
#pragma once

#include <string>

#include "platform/errors.h"

namespace pellix::platform::win32 {

// Complete listings tried before giving up on a parent whose children keep changing.
inline constexpr int kListingAttempts = 4;

// Runs `pass` (one complete listing below a parent; ElementGone when an element vanished during
// it) until one completes. After an ElementGone: a parent that no longer exists lets it pass; one
// that still exists gets a fresh pass, up to kListingAttempts passes in all, after which a
// PlatformError (not ElementGone: the parent is there) says the children kept changing. Other
// errors, of the pass or of `parent_exists`, pass unchanged.
template <class Pass, class ParentExists>
auto list_with_restarts(Pass&& pass, ParentExists&& parent_exists) -> decltype(pass()) {
    for (int attempt = 1;; ++attempt) {
        try {
            return pass();
        } catch (const ElementGone& gone) {
            if (!parent_exists()) throw;
            if (attempt >= kListingAttempts) {
                throw PlatformError(gone.op(), gone.code(),
                                    gone.op() + ": the children kept changing; gave up after " +
                                        std::to_string(kListingAttempts) + " listings (last: " +
                                        gone.what() + ")");
            }
        }
    }
}

}  // namespace pellix::platform::win32

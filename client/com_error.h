// An error as the client shows it: the number, the source and the description that travelled
// with a failed call, or the client's own words when nothing travelled with it.
#pragma once

#include <comrt/ole.h>

#include <QString>

namespace client {

struct ComError {
    HRESULT number;
    QString source;
    QString description;
};

// The program's name, the source of the errors it raises itself.
inline constexpr const char* kOwnSource = "Test";

// The number as a person reads it: n for a run-time error, otherwise the HRESULT as a signed
// 32-bit value.
long DisplayNumber(HRESULT number);

// Takes up the error info that `object` left for the failed call, when it declares that the
// interface `iid` supplies one; otherwise describes `hr` in the client's own words.
ComError ErrorFromCall(IUnknown* object, REFIID iid, HRESULT hr);

// Creation by programmatic identifier failed; nothing travels with that failure but its number.
ComError CreationError(HRESULT hr);

// An item of the folder list that vanished while it was being read.
ComError ListIndexError();

} // namespace client

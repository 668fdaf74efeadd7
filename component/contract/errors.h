// Every error number the component raises, with the sources and texts that travel with them.
#pragma once

#include <comrt/cpp/runtime_error.h>
#include <comrt/ole.h>

#include <string>
#include <utility>

namespace wex {

// The component's own errors: the object-error base plus 10000, 10001, 10004.
inline constexpr HRESULT kErrFolderNotFound = static_cast<HRESULT>(0x80042710);
inline constexpr HRESULT kErrWatchStart = static_cast<HRESULT>(0x80042711);
inline constexpr HRESULT kErrWait = static_cast<HRESULT>(0x80042714);

inline constexpr const OLECHAR* kSourceWatchFolder = OLESTR("Wexmoor.WatchFolder");
inline constexpr const OLECHAR* kSourceStart = OLESTR("Wexmoor.Start");
inline constexpr const OLECHAR* kSourceWait = OLESTR("FileChangeNotification.Wait");
inline constexpr const OLECHAR* kTextFolderNotFound =
    OLESTR("The system cannot find the path specified.");

using comrt::RuntimeError;
inline constexpr HRESULT kErrInvalidArgument = RuntimeError(5);
inline constexpr HRESULT kErrOverflow = RuntimeError(6);
inline constexpr HRESULT kErrOutOfMemory = RuntimeError(7);
inline constexpr HRESULT kErrSubscript = RuntimeError(9);
inline constexpr HRESULT kErrLocked = RuntimeError(10);
inline constexpr HRESULT kErrInvalidUseOfNull = RuntimeError(94);

inline constexpr const OLECHAR* kSourceRuntime = OLESTR("Wexmoor");
inline constexpr const OLECHAR* kTextInvalidArgument = OLESTR("Invalid procedure call or argument");
inline constexpr const OLECHAR* kTextOverflow = OLESTR("Overflow");
inline constexpr const OLECHAR* kTextOutOfMemory = OLESTR("Out of memory");
inline constexpr const OLECHAR* kTextSubscript = OLESTR("Subscript out of range");
inline constexpr const OLECHAR* kTextLocked = OLESTR("This array is fixed or temporarily locked");
inline constexpr const OLECHAR* kTextInvalidUseOfNull = OLESTR("Invalid use of Null");

// How an error travels inside the engine; converted to error info at the interface, never
// thrown across it.
struct Error {
    HRESULT number;
    std::basic_string<OLECHAR> source;
    std::basic_string<OLECHAR> description;

    Error(HRESULT n, std::basic_string<OLECHAR> src, std::basic_string<OLECHAR> text)
        : number(n), source(std::move(src)), description(std::move(text)) {}
};

} // namespace wex

// The outward declarations of Wexmoor, matching its type library slot for slot: the identifiers,
// the two enumerations, the dual interfaces and the dispatch ids of every member and event.
#pragma once

#include <comrt/ole.h>

#include <cstdint>

// Chosen once; never change them: clients that bind early compile them in.
inline constexpr GUID LIBID_Wexmoor = {
    0x00F1F220, 0x69FD, 0x4B1E, {0xBF, 0x03, 0xA4, 0x59, 0xAE, 0x48, 0x5B, 0x4B}};
inline constexpr IID IID__FileChangeNotification = {
    0xC74B8847, 0xF3F1, 0x4313, {0x95, 0x47, 0x08, 0x89, 0x5F, 0xE8, 0x71, 0xDF}};
inline constexpr CLSID CLSID_FileChangeNotification = {
    0x1FBBAB79, 0xBA63, 0x499A, {0xAD, 0xC5, 0x54, 0xF0, 0x6A, 0x47, 0x0F, 0x1B}};
inline constexpr IID IID__ChangedFileInfo = {
    0xEA9AB9C9, 0x8BF1, 0x4C34, {0xB5, 0x0B, 0x48, 0x13, 0xD6, 0x89, 0xA0, 0xD1}};
inline constexpr CLSID CLSID_ChangedFileInfo = {
    0xAAE97660, 0xDB4B, 0x489F, {0x82, 0xB3, 0x6F, 0xC9, 0xED, 0xB1, 0x56, 0x26}};
inline constexpr IID DIID___FileChangeNotification = {
    0x078C80BF, 0x10C3, 0x41F8, {0xA6, 0x2B, 0x8D, 0x8F, 0x41, 0x3D, 0xD9, 0x41}};
inline constexpr GUID GUID_wxmNOTIFY_FLAGS = {
    0x658C0385, 0xF4BE, 0x484F, {0x9F, 0xF1, 0xBD, 0x17, 0x41, 0xD0, 0xB8, 0x82}};
inline constexpr GUID GUID_wxmFILE_ATTRIBUTES = {
    0xF13B8FC1, 0x6A34, 0x40FF, {0xB4, 0x44, 0x6C, 0x89, 0xCC, 0x57, 0x75, 0x89}};

inline constexpr const OLECHAR* kProgId_FileChangeNotification =
    OLESTR("Wexmoor.FileChangeNotification");

// The members share their names with the system's constants of the same values, which are macros
// wherever the system header is seen; hide those while the enumerators are declared.
#pragma push_macro("FILE_NOTIFY_CHANGE_FILE_NAME")
#pragma push_macro("FILE_NOTIFY_CHANGE_DIR_NAME")
#pragma push_macro("FILE_NOTIFY_CHANGE_ATTRIBUTES")
#pragma push_macro("FILE_NOTIFY_CHANGE_SIZE")
#pragma push_macro("FILE_NOTIFY_CHANGE_LAST_WRITE")
#pragma push_macro("FILE_NOTIFY_CHANGE_SECURITY")
#pragma push_macro("FILE_ATTRIBUTE_READONLY")
#pragma push_macro("FILE_ATTRIBUTE_HIDDEN")
#pragma push_macro("FILE_ATTRIBUTE_SYSTEM")
#pragma push_macro("FILE_ATTRIBUTE_DIRECTORY")
#pragma push_macro("FILE_ATTRIBUTE_ARCHIVE")
#pragma push_macro("FILE_ATTRIBUTE_NORMAL")
#pragma push_macro("FILE_ATTRIBUTE_TEMPORARY")
#pragma push_macro("FILE_ATTRIBUTE_COMPRESSED")
#undef FILE_NOTIFY_CHANGE_FILE_NAME
#undef FILE_NOTIFY_CHANGE_DIR_NAME
#undef FILE_NOTIFY_CHANGE_ATTRIBUTES
#undef FILE_NOTIFY_CHANGE_SIZE
#undef FILE_NOTIFY_CHANGE_LAST_WRITE
#undef FILE_NOTIFY_CHANGE_SECURITY
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_SYSTEM
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_ATTRIBUTE_TEMPORARY
#undef FILE_ATTRIBUTE_COMPRESSED

// 32-bit like the type library's enumerations: a client may combine the bits or pass any value,
// and every 32-bit value must be a valid one here.
typedef enum wxmNOTIFY_FLAGS : int32_t {
    FILE_NOTIFY_CHANGE_FILE_NAME = 1,
    FILE_NOTIFY_CHANGE_DIR_NAME = 2,
    FILE_NOTIFY_CHANGE_ATTRIBUTES = 4,
    FILE_NOTIFY_CHANGE_SIZE = 8,
    FILE_NOTIFY_CHANGE_LAST_WRITE = 16,
    FILE_NOTIFY_CHANGE_SECURITY = 256
} wxmNOTIFY_FLAGS;

typedef enum wxmFILE_ATTRIBUTES : int32_t {
    FILE_ATTRIBUTE_READONLY = 1,
    FILE_ATTRIBUTE_HIDDEN = 2,
    FILE_ATTRIBUTE_SYSTEM = 4,
    FILE_ATTRIBUTE_DIRECTORY = 16,
    FILE_ATTRIBUTE_ARCHIVE = 32,
    FILE_ATTRIBUTE_NORMAL = 128,
    FILE_ATTRIBUTE_TEMPORARY = 256,
    FILE_ATTRIBUTE_COMPRESSED = 2048
} wxmFILE_ATTRIBUTES;

#pragma pop_macro("FILE_ATTRIBUTE_COMPRESSED")
#pragma pop_macro("FILE_ATTRIBUTE_TEMPORARY")
#pragma pop_macro("FILE_ATTRIBUTE_NORMAL")
#pragma pop_macro("FILE_ATTRIBUTE_ARCHIVE")
#pragma pop_macro("FILE_ATTRIBUTE_DIRECTORY")
#pragma pop_macro("FILE_ATTRIBUTE_SYSTEM")
#pragma pop_macro("FILE_ATTRIBUTE_HIDDEN")
#pragma pop_macro("FILE_ATTRIBUTE_READONLY")
#pragma pop_macro("FILE_NOTIFY_CHANGE_SECURITY")
#pragma pop_macro("FILE_NOTIFY_CHANGE_LAST_WRITE")
#pragma pop_macro("FILE_NOTIFY_CHANGE_SIZE")
#pragma pop_macro("FILE_NOTIFY_CHANGE_ATTRIBUTES")
#pragma pop_macro("FILE_NOTIFY_CHANGE_DIR_NAME")
#pragma pop_macro("FILE_NOTIFY_CHANGE_FILE_NAME")

// Dispatch ids
// olectl.h names an ambient property DISPID_Name; here the name is this library's own member.
#undef DISPID_Name
inline constexpr DISPID DISPID_StartWatch = 0x60030001;
inline constexpr DISPID DISPID_IsRunning = 0x68030000;
inline constexpr DISPID DISPID_EndWatch = 0x60030006;
inline constexpr DISPID DISPID_AddWatchFolder = 0x60030007;

inline constexpr DISPID DISPID_AttributesString = 0x68030007;
inline constexpr DISPID DISPID_Name = 0x68030006;
inline constexpr DISPID DISPID_Path = 0x68030005;
inline constexpr DISPID DISPID_Attributes = 0x68030004;
inline constexpr DISPID DISPID_TimeCreated = 0x68030003;
inline constexpr DISPID DISPID_TimeLastAccessed = 0x68030002;
inline constexpr DISPID DISPID_TimeLastWritten = 0x68030001;
inline constexpr DISPID DISPID_Size = 0x68030000;

// Events of __FileChangeNotification, reached only through IDispatch::Invoke on a sink.
inline constexpr DISPID DISPID_ChangeOccured = 1;
inline constexpr DISPID DISPID_ScanStatus = 2;

// Slots 7 to 11, after IDispatch.
struct _FileChangeNotification : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE StartWatch() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRunning(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsRunning(VARIANT_BOOL* newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndWatch() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWatchFolder(BSTR FolderName, wxmNOTIFY_FLAGS* WatchFlags,
                                                     VARIANT_BOOL* IncludeSubFolders) = 0;
};

// Slots 7 to 14, after IDispatch.
struct _ChangedFileInfo : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_AttributesString(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Attributes(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TimeCreated(VARIANT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TimeLastAccessed(VARIANT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TimeLastWritten(VARIANT* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) = 0;
};

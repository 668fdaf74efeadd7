// The standard interface and class ids.
#include <comrt/interfaces.h>

namespace {
// Defines the ids from three templates, each fixing the part that a family of ids has in common,
// so an entry shows only what sets it apart. The helpers are constexpr and their arguments
// constants, so the ids are initialised before any dynamic initialiser runs and other static
// objects may use them.
constexpr GUID OleGuid(uint32_t data1) {
    return {data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}
constexpr GUID ConnectionGuid(uint32_t data1) {
    return {data1, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
}
// Here the two middle fields vary as well: the ids below use 0x547D and 0x548F for data2, so only
// the last eight bytes are shared.
constexpr GUID ErrorGuid(uint32_t data1, uint16_t data2, uint16_t data3) {
    return {data1, data2, data3, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
}
} // namespace

extern "C" {
const IID IID_IUnknown = OleGuid(0x00000000);
const IID IID_IClassFactory = OleGuid(0x00000001);
const IID IID_IDispatch = OleGuid(0x00020400);
const IID IID_ITypeInfo = OleGuid(0x00020401);
const IID IID_ITypeLib = OleGuid(0x00020402);
const IID IID_ITypeComp = OleGuid(0x00020403);
const IID IID_IErrorInfo = ErrorGuid(0x1CF2B120, 0x547D, 0x101B);
const IID IID_ICreateErrorInfo = ErrorGuid(0x22F03340, 0x547D, 0x101B);
const IID IID_ISupportErrorInfo = ErrorGuid(0xDF0B3D60, 0x548F, 0x101B);
const IID IID_IProvideClassInfo = ConnectionGuid(0xB196B283);
const IID IID_IConnectionPointContainer = ConnectionGuid(0xB196B284);
const IID IID_IEnumConnectionPoints = ConnectionGuid(0xB196B285);
const IID IID_IConnectionPoint = ConnectionGuid(0xB196B286);
const IID IID_IEnumConnections = ConnectionGuid(0xB196B287);
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID LIBID_STDOLE2 = OleGuid(0x00020430);
const CLSID CLSID_PSOAInterface = OleGuid(0x00020424);
}

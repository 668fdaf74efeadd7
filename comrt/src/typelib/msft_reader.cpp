/*
 * Decodes the bytes of an MSFT-format type library into a LibraryModel. The entry point builds a
 * fresh model, lets a short-lived reader fill it, indexes its names and hands it over once both
 * steps succeed. The reader first locates the segments through the header, then decodes type
 * descriptors and imports, and last walks the type records with their members, since those steps
 * look things up in the segments and the descriptor nodes. Dual dispatch types get a second,
 * vtable-style entry after the ordinary types. Many descriptors in the model are raw pointers into
 * storage the model itself owns, so the order of resizing and filling matters throughout.
 */
#include "typelib/msft_reader.h"

#include "typelib/msft_layout.h"

#include <comrt/cpp/utf.h>

#include <new>
#include <string_view>

namespace comrt::typelib {

namespace {

// Holds the state of one pass over one file. Read() is meant to run once per object: tableNodes_
// is appended to and not cleared, so a second run would leave stale nodes at the front and shift
// the lookups in TableNode.
class MsftReader {
public:
    MsftReader(ByteView file, LibraryModel& model) : file_(file), model_(model) {}

    void Read() {
        // The order is fixed: the header fills segments_, which the later steps slice, and
        // ReadTypeInfo resolves type codes through the nodes that ReadTypeDescTable creates.
        ReadHeader();
        ReadTypeDescTable();
        ReadImports();
        const int64_t count = header_.typeInfoCount;
        // Each type can gain at most one vtable view, so room for twice the count means types does
        // not reallocate here. References into it stay valid while entries are appended: 3 types
        // of which 2 are dual end up as 5 entries in space for 6.
        model_.types.reserve(static_cast<size_t>(count) * 2);
        for (int64_t i = 0; i < count; ++i) {
            model_.types.emplace_back();
            ReadTypeInfo(static_cast<int32_t>(i), model_.types.back());
        }
        // Fixes the boundary before views are added. Entries at or past visibleTypes are the
        // synthesized views, and the loop below stops there, so it does not visit what it appends.
        model_.visibleTypes = model_.types.size();
        for (size_t i = 0; i < model_.visibleTypes; ++i) {
            const TypeData& type = model_.types[i];
            if (type.dualDispatchView) {
                const HREFTYPE offset = static_cast<HREFTYPE>(i) * msft::kTypeInfoSize;
                model_.types.push_back(MakeVtableView(model_.types[i], i));
                // The plain offset keeps leading to the dispatch form, while the same offset with
                // the extra bit leads to the view just appended, whose index is the new size minus
                // one.
                model_.typeByOffset[offset | kDualVtableViewBit] = model_.types.size() - 1;
            }
        }
    }

private:
    // Raw header values, kept because later steps still need some of them, such as importCount and
    // dispatchHref. In the offset and reference fields -1 stands for an absent item, since 0 is a
    // usable offset.
    struct Header {
        int32_t libGuid = -1;
        int32_t lcid = 0;
        int32_t varFlags = 0;
        int32_t version = 0;
        int32_t flags = 0;
        int32_t typeInfoCount = 0;
        int32_t helpString = -1;
        int32_t helpContext = 0;
        int32_t name = -1;
        int32_t helpFile = -1;
        int32_t dispatchHref = -1;
        int32_t importCount = 0;
    };

    void ReadHeader() {
        // A file that is too short or has the wrong magic is reported as an unsupported format,
        // apart from the default error used for damage found later. Checking the size first lets
        // the fixed fields be read without testing each one.
        if (file_.size() < msft::kHeaderSize) {
            FailFormat(TYPE_E_UNSUPFORMAT);
        }
        if (file_.U32(msft::kHeaderMagic) != msft::kMagic) {
            FailFormat(TYPE_E_UNSUPFORMAT);
        }
        header_.libGuid = file_.I32(msft::kHeaderLibGuid);
        header_.lcid = file_.I32(msft::kHeaderLcid);
        header_.varFlags = file_.I32(msft::kHeaderVarFlags);
        header_.version = file_.I32(msft::kHeaderVersion);
        header_.flags = file_.I32(msft::kHeaderFlags);
        header_.typeInfoCount = file_.I32(msft::kHeaderTypeCount);
        header_.helpString = file_.I32(msft::kHeaderHelpString);
        header_.helpContext = file_.I32(msft::kHeaderHelpContext);
        header_.name = file_.I32(msft::kHeaderName);
        header_.helpFile = file_.I32(msft::kHeaderHelpFile);
        header_.dispatchHref = file_.I32(msft::kHeaderDispatchHref);
        header_.importCount = file_.I32(msft::kHeaderImportCount);

        // Finds the segment directory, whose position varies: it follows the fixed header, an
        // extra field present when the help-DLL flag is set, and a table with one offset per type.
        // That table is skipped, because type records are located by index times record size
        // instead.
        int64_t offset = msft::kHeaderSize;
        if (header_.varFlags & msft::kHelpDllFlag) {
            offset += msft::kHelpDllSize;
        }
        // Bounds the count by what the file could physically hold, so that a corrupt header cannot
        // make Read() reserve a huge vector or push the directory offset to a senseless place.
        if (header_.typeInfoCount < 0 ||
            header_.typeInfoCount > static_cast<int64_t>(file_.size() / msft::kTypeInfoSize)) {
            FailFormat();
        }
        offset += msft::kTypeOffsetSize * static_cast<int64_t>(header_.typeInfoCount);
        for (size_t i = 0; i < msft::kSegmentCount; ++i) {
            const int64_t entry = offset + msft::kSegDirEntrySize * static_cast<int64_t>(i);
            const int32_t segOffset = file_.I32(entry + msft::kSegDirOffset);
            const int32_t segLength = file_.I32(entry + msft::kSegDirLength);
            // An offset of -1 marks a segment the file does not have. Its view stays
            // default-constructed, so code that takes sizes from it, like the descriptor table,
            // sees no entries.
            if (segOffset == -1) {
                continue;
            }
            segments_[i] = file_.Slice(segOffset, segLength);
        }
        const ByteView& infos = segments_[msft::kSegTypeInfo];
        // Guarantees one full record per type before ReadTypeInfo slices the segment by index. The
        // product is computed in 64 bits so it cannot wrap.
        if (static_cast<int64_t>(infos.size()) <
            static_cast<int64_t>(header_.typeInfoCount) * msft::kTypeInfoSize) {
            FailFormat();
        }

        TLIBATTR& attr = model_.attr;
        if (header_.libGuid >= 0) {
            attr.guid = ReadGuid(header_.libGuid);
        }
        attr.lcid = static_cast<LCID>(header_.lcid);
        // The system kind shares its word with other flags, including the help-DLL one tested
        // above, so it is masked out first and then checked against the highest known SYSKIND
        // before the cast.
        const int32_t syskind = header_.varFlags & msft::kSysKindMask;
        if (syskind > SYS_WIN64) {
            FailFormat();
        }
        attr.syskind = static_cast<SYSKIND>(syskind);
        // The packed version keeps the major number in the low word and the minor in the high
        // word; imports and type records use the same layout.
        attr.wMajorVerNum = static_cast<WORD>(msft::LowWord(header_.version));
        attr.wMinorVerNum = static_cast<WORD>(msft::HighWord(header_.version));
        attr.wLibFlags = static_cast<WORD>(msft::LowWord(header_.flags));
        model_.doc.name = ReadName(header_.name);
        model_.doc.docString = ReadString(header_.helpString);
        model_.doc.helpContext = static_cast<DWORD>(header_.helpContext);
        model_.helpFile = ReadString(header_.helpFile).value_or(std::u16string());
    }

    // Has no notion of an absent GUID, unlike ReadName and ReadString. Callers with an optional
    // GUID test for a non-negative offset first and otherwise leave the field as it was.
    GUID ReadGuid(int32_t offset) const {
        const ByteView& guids = segments_[msft::kSegGuid];
        return guids.Read<GUID>(offset);
    }

    std::u16string Text(const uint8_t* bytes, size_t length) const {
        return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), length));
    }

    std::u16string ReadName(int32_t offset) const {
        if (offset < 0) {
            return {};
        }
        const ByteView& names = segments_[msft::kSegName];
        // The length shares its word with other bits, so it must be masked before use. Widening
        // the offset to 64 bits keeps the addition from overflowing when a corrupt offset is close
        // to the 32-bit maximum.
        const uint32_t lengthWord = names.U32(int64_t{offset} + msft::kNameLength);
        const size_t length = lengthWord & msft::kNameLengthMask;
        const ByteView chars =
            names.Slice(int64_t{offset} + msft::kNameChars, static_cast<int64_t>(length));
        return Text(chars.data(), length);
    }

    // Returns nullopt for a negative offset, so a missing string stays distinct from one that is
    // present with length 0. Lengths here are signed 16-bit values, and a negative one is treated
    // as corruption.
    std::optional<std::u16string> ReadString(int32_t offset) const {
        if (offset < 0) {
            return std::nullopt;
        }
        const ByteView& strings = segments_[msft::kSegString];
        const int16_t length = strings.I16(int64_t{offset} + msft::kStringLength);
        if (length < 0) {
            FailFormat();
        }
        const ByteView chars = strings.Slice(int64_t{offset} + msft::kStringChars, length);
        return Text(chars.data(), static_cast<size_t>(length));
    }

    // The type-descriptor table is decoded whole, so that descriptors that point at each other
    // share nodes, and checked for cycles before anything walks it.
    void ReadTypeDescTable() {
        const ByteView& table = segments_[msft::kSegTypeDesc];
        const size_t count = table.size() / msft::kTypeDescSize;
        tableNodes_.reserve(count);
        // The first pass only creates empty nodes, one per table entry, so that the second can
        // link to an entry it has not decoded yet. The container must keep element addresses
        // stable as it grows, because BaseNode appends more nodes while these pointers are in use.
        for (size_t i = 0; i < count; ++i) {
            model_.typeDescs.emplace_back();
            tableNodes_.push_back(&model_.typeDescs.back());
        }
        for (size_t i = 0; i < count; ++i) {
            const int64_t entry = static_cast<int64_t>(i) * msft::kTypeDescSize;
            const uint16_t vt = table.U16(entry + msft::kTypeDescVt) & VT_TYPEMASK;
            const int32_t value = table.I32(entry + msft::kTypeDescValue);
            TYPEDESC& node = *tableNodes_[i];
            node.vt = vt;
            switch (vt) {
            case VT_PTR:
            case VT_SAFEARRAY:
                // A negative value carries the pointed-to base type in its low bits: 0x80030003
                // masked with VT_TYPEMASK (0xFFF) gives 3, which is VT_I4. A non-negative value is
                // a byte offset to another entry, and linking to that node lets several pointers
                // share one target.
                node.lptdesc = value < 0 ? BaseNode(static_cast<VARTYPE>(value & VT_TYPEMASK))
                                         : TableNode(value);
                break;
            case VT_CARRAY:
                node.lpadesc = ReadArrayDesc(value);
                break;
            case VT_USERDEFINED:
                node.hreftype = static_cast<HREFTYPE>(value);
                break;
            default:
                break;
            }
        }
        // Element types are decoded once all nodes exist: table entries may point forward.
        for (const PendingArray& pending : pendingArrays_) {
            // Copies the element descriptor by value, which is why it has to wait: copied during
            // the loop above, a later entry would still be blank. Pointers inside the copy keep
            // referring to nodes and array descriptors owned by the model.
            pending.desc->tdescElem = *TableNode(pending.element);
        }
        pendingArrays_.clear();
        for (TYPEDESC* node : tableNodes_) {
            // Runs after the array elements are filled in, since the walk goes through tdescElem
            // as well as through pointers.
            CheckDepth(*node);
        }
    }

    // Follows the single outgoing link of each node for a limited number of steps. A cycle, such
    // as an entry pointing to itself, never reaches a plain type and so uses up the limit; an
    // overlong but finite chain is rejected with the same error. With a limit of 3, pointer to
    // pointer to int passes, and one more pointer level fails.
    static void CheckDepth(const TYPEDESC& start) {
        const TYPEDESC* node = &start;
        for (int depth = 0; depth < msft::kMaxTypeDepth; ++depth) {
            if (node->vt == VT_PTR || node->vt == VT_SAFEARRAY) {
                node = node->lptdesc;
            } else if (node->vt == VT_CARRAY) {
                node = &node->lpadesc->tdescElem;
            } else {
                return;
            }
        }
        FailFormat(TYPE_E_CIRCULARTYPE);
    }

    // Makes a new node for a packed base type, owned by the model. The four kinds refused here
    // need a pointer or reference beside the type code, which a packed value has no room for;
    // CheckDepth would follow an unset pointer if they were let through.
    TYPEDESC* BaseNode(VARTYPE vt) {
        if (vt == VT_PTR || vt == VT_SAFEARRAY || vt == VT_CARRAY || vt == VT_USERDEFINED) {
            FailFormat();
        }
        model_.typeDescs.emplace_back();
        model_.typeDescs.back().vt = vt;
        return &model_.typeDescs.back();
    }

    // Turns a byte offset into a node index. The offset must be non-negative, fall exactly on an
    // entry and lie inside the table, so three times kTypeDescSize yields node 3 while one byte
    // more fails.
    TYPEDESC* TableNode(int32_t offset) const {
        if (offset < 0 || offset % msft::kTypeDescSize != 0 ||
            static_cast<size_t>(offset / msft::kTypeDescSize) >= tableNodes_.size()) {
            FailFormat();
        }
        return tableNodes_[static_cast<size_t>(offset / msft::kTypeDescSize)];
    }

    ARRAYDESC* ReadArrayDesc(int32_t offset) {
        const ByteView& arrays = segments_[msft::kSegArrayDesc];
        const int32_t element = arrays.I32(int64_t{offset} + msft::kArrayDescElement);
        const uint16_t dims = arrays.U16(int64_t{offset} + msft::kArrayDescDims);
        // ARRAYDESC already contains one bound, so the allocation below adds dims - 1 more: 3
        // dimensions need room for 2 extra bounds. With 0 dimensions the unsigned subtraction
        // would wrap to a huge size, hence this check.
        if (dims == 0) {
            FailFormat();
        }
        const ByteView bounds = arrays.Slice(int64_t{offset} + msft::kArrayDescBounds,
                                             int64_t{dims} * msft::kArrayBoundSize);
        const size_t bytes = sizeof(ARRAYDESC) + (dims - 1u) * sizeof(SAFEARRAYBOUND);
        // The model owns the raw bytes behind the descriptor, so the pointer returned from here,
        // and copied into TYPEDESC nodes, is valid as long as that buffer lives.
        model_.arrayDescs.emplace_back(bytes);
        auto* desc = reinterpret_cast<ARRAYDESC*>(model_.arrayDescs.back().data());
        desc->cDims = dims;
        for (uint16_t d = 0; d < dims; ++d) {
            const int64_t bound = int64_t{d} * msft::kArrayBoundSize;
            desc->rgbounds[d].cElements = bounds.U32(bound + msft::kArrayBoundElements);
            desc->rgbounds[d].lLbound = bounds.I32(bound + msft::kArrayBoundLower);
        }
        if (element < 0) {
            desc->tdescElem.vt = static_cast<VARTYPE>(element & VT_TYPEMASK);
        } else {
            // The element lies in the descriptor table and may not be decoded yet.
            // ReadTypeDescTable finishes these entries once its main loop is done.
            pendingArrays_.push_back({desc, element});
        }
        return desc;
    }

    // A negative code is a base type packed into the code; others index the descriptor table.
    TYPEDESC DecodeType(int32_t code) const {
        if (code < 0) {
            TYPEDESC desc{};
            desc.vt = static_cast<VARTYPE>(code & VT_TYPEMASK);
            if (desc.vt == VT_PTR || desc.vt == VT_SAFEARRAY || desc.vt == VT_CARRAY ||
                desc.vt == VT_USERDEFINED) {
                FailFormat();
            }
            return desc;
        }
        // Returns a copy of the top node only. Whatever it points to remains shared with the
        // table, so the result depends on the model staying alive.
        return *TableNode(code);
    }

    // Records where each imported type comes from without opening the other library. Each entry
    // combines two segments: the import record names a type, and the file record it refers to
    // supplies the library GUID, locale and version.
    void ReadImports() {
        const ByteView& infos = segments_[msft::kSegImpInfo];
        if (header_.importCount < 0 ||
            static_cast<int64_t>(header_.importCount) * msft::kImpInfoSize >
                static_cast<int64_t>(infos.size())) {
            FailFormat();
        }
        const ByteView& files = segments_[msft::kSegImpFiles];
        for (int32_t i = 0; i < header_.importCount; ++i) {
            const int64_t entry = int64_t{i} * msft::kImpInfoSize;
            const int32_t flags = infos.I32(entry + msft::kImpInfoFlags);
            const int32_t fileOffset = infos.I32(entry + msft::kImpInfoFile);
            const int32_t target = infos.I32(entry + msft::kImpInfoTarget);
            ImportedType imported;
            imported.library = ReadGuid(files.I32(int64_t{fileOffset} + msft::kImpFileGuid));
            imported.lcid = static_cast<LCID>(files.I32(int64_t{fileOffset} + msft::kImpFileLcid));
            const int32_t version = files.I32(int64_t{fileOffset} + msft::kImpFileVersion);
            imported.major = static_cast<WORD>(msft::LowWord(version));
            imported.minor = static_cast<WORD>(msft::HighWord(version));
            imported.byGuid = (flags & msft::kImpInfoByGuid) != 0;
            // The same target field is either an offset into the GUID segment or a plain number,
            // depending on the flag. Readers of ImportedType have to test byGuid before choosing
            // between type and index.
            if (imported.byGuid) {
                imported.type = ReadGuid(target);
            } else {
                imported.index = target;
            }
            // The key is built in the form in which references are looked up: the byte offset of
            // the record in the import table with the imported bit set. The second import is
            // therefore stored under kImpInfoSize combined with that bit.
            model_.imports[static_cast<HREFTYPE>(entry) | msft::kImportedHrefBit] = imported;
        }
    }

    // Fills one entry from its fixed-size record, then follows dataType1, whose meaning depends on
    // the kind, and finally reads the members. The entry must already be at its place in
    // model_.types, because its index is registered at once.
    void ReadTypeInfo(int32_t index, TypeData& type) {
        const HREFTYPE offset = static_cast<HREFTYPE>(index) * msft::kTypeInfoSize;
        const ByteView base = segments_[msft::kSegTypeInfo].Slice(offset, msft::kTypeInfoSize);
        // References between types are byte offsets into the type segment, not indexes, so this
        // map is what connects an HREFTYPE to an entry in types.
        model_.typeByOffset[offset] = static_cast<size_t>(index);

        const int32_t kindWord = base.I32(msft::kTypeInfoKind);
        const int32_t memberOffset = base.I32(msft::kTypeInfoMemberOffset);
        const int32_t elements = base.I32(msft::kTypeInfoElements);
        const int32_t guid = base.I32(msft::kTypeInfoGuid);
        const int32_t flags = base.I32(msft::kTypeInfoFlags);
        const int32_t name = base.I32(msft::kTypeInfoName);
        const int32_t version = base.I32(msft::kTypeInfoVersion);
        const int32_t docString = base.I32(msft::kTypeInfoDocString);
        const int32_t helpContext = base.I32(msft::kTypeInfoHelpContext);
        const int16_t implCount = base.I16(msft::kTypeInfoImplCount);
        const int16_t vftSize = base.I16(msft::kTypeInfoVftSize);
        const int32_t size = base.I32(msft::kTypeInfoInstanceSize);
        const int32_t dataType1 = base.I32(msft::kTypeInfoDataType1);

        const int32_t kind = kindWord & msft::kTypeKindMask;
        if (kind >= TKIND_MAX || implCount < 0 || vftSize < 0 || size < 0) {
            FailFormat();
        }
        TYPEATTR& attr = type.attr;
        if (guid >= 0) {
            attr.guid = ReadGuid(guid);
        }
        attr.lcid = model_.attr.lcid;
        attr.memidConstructor = MEMBERID_NIL;
        attr.memidDestructor = MEMBERID_NIL;
        attr.typekind = static_cast<TYPEKIND>(kind);
        // Both member counts share one word, functions low and variables high: 0x00020005 means 5
        // functions and 2 variables.
        attr.cFuncs = static_cast<WORD>(msft::LowWord(elements));
        attr.cVars = static_cast<WORD>(msft::HighWord(elements));
        attr.wTypeFlags = static_cast<WORD>(msft::LowWord(flags));
        attr.wMajorVerNum = static_cast<WORD>(msft::LowWord(version));
        attr.wMinorVerNum = static_cast<WORD>(msft::HighWord(version));
        attr.cbAlignment =
            static_cast<WORD>((kindWord >> msft::kAlignmentShift) & msft::kAlignmentMask);
        attr.cbSizeInstance = static_cast<ULONG>(size);
        // The file counts 4-byte slots of a 32-bit vtable; slots here are pointer-sized.
        attr.cbSizeVft = static_cast<WORD>(vftSize / msft::kFileSlotSize * sizeof(void*));
        const bool pointerSized =
            kind == TKIND_INTERFACE || kind == TKIND_DISPATCH || kind == TKIND_COCLASS;
        // Sizes stored for these kinds describe a pointer on the platform the file was written
        // for, so they are replaced by those of the running build. Records, unions and the other
        // kinds keep the values from the file.
        if (pointerSized) {
            attr.cbSizeInstance = sizeof(void*);
            attr.cbAlignment = alignof(void*);
        }
        type.doc.name = ReadName(name);
        type.doc.docString = ReadString(docString);
        type.doc.helpContext = static_cast<DWORD>(helpContext);

        // For an alias dataType1 is a type code, for an interface or dispinterface a reference to
        // its base, and for a coclass the offset of its first implemented-interface record. The
        // remaining kinds do not use it here.
        switch (kind) {
        case TKIND_ALIAS:
            attr.tdescAlias = DecodeType(dataType1);
            break;
        case TKIND_INTERFACE:
            if (implCount > 0 && dataType1 != -1) {
                type.impls.push_back({static_cast<HREFTYPE>(dataType1), 0});
            }
            break;
        case TKIND_DISPATCH:
            if (dataType1 != -1) {
                type.impls.push_back({static_cast<HREFTYPE>(dataType1), 0});
            } else if (header_.dispatchHref != -1) {
                type.impls.push_back({static_cast<HREFTYPE>(header_.dispatchHref), 0});
            }
            if (attr.wTypeFlags & TYPEFLAG_FDUAL) {
                // Only marks the type. The view is built by Read() after the members have been
                // read, because it is copied from the finished entry.
                type.dualDispatchView = true;
            } else {
                // A pure dispinterface is reached through IDispatch's own vtable.
                attr.cbSizeVft = msft::kDispatchSlots * sizeof(void*);
            }
            break;
        case TKIND_COCLASS:
            ReadCoclassImpls(dataType1, implCount, type);
            break;
        default:
            break;
        }
        // Taken from the entries really collected rather than from implCount, because a coclass
        // chain can end early and a base reference can be missing.
        attr.cImplTypes = static_cast<WORD>(type.impls.size());

        // A type without members has no member block to read, so its memberOffset is not followed.
        if (attr.cFuncs + attr.cVars > 0) {
            ReadMembers(memberOffset, type);
        }
    }

    // Walks a linked list in the reference segment, where each record gives the offset of the next
    // and -1 ends the chain. The count also limits the loop, so a chain that leads back to itself
    // still stops.
    void ReadCoclassImpls(int32_t first, int16_t count, TypeData& type) {
        const ByteView& refs = segments_[msft::kSegRef];
        int32_t entry = first;
        for (int16_t i = 0; i < count && entry != -1; ++i) {
            const HREFTYPE href = refs.U32(int64_t{entry} + msft::kRefHref);
            const int32_t flags = refs.I32(int64_t{entry} + msft::kRefFlags);
            type.impls.push_back({href, flags});
            entry = refs.I32(int64_t{entry} + msft::kRefNext);
        }
    }

    // Reads a block addressed from the start of the file, not from a segment. It holds the
    // records' total length, the records, and then three parallel arrays with one entry per
    // member: ids, name offsets and record positions. Functions come first in the arrays, so with
    // 2 functions and 1 variable the variable uses entry 2.
    void ReadMembers(int32_t offset, TypeData& type) {
        const int32_t recordsSize = file_.I32(int64_t{offset} + msft::kMemberRecordsLength);
        const ByteView records = file_.Slice(int64_t{offset} + msft::kMemberRecords, recordsSize);
        const int64_t count = type.attr.cFuncs + type.attr.cVars;
        const int64_t arrayBytes = count * msft::kMemberArrayEntrySize;
        const int64_t arrays = int64_t{offset} + msft::kMemberRecords + recordsSize;
        const ByteView ids = file_.Slice(arrays, arrayBytes);
        const ByteView names = file_.Slice(arrays + arrayBytes, arrayBytes);
        const ByteView places = file_.Slice(arrays + 2 * arrayBytes, arrayBytes);

        type.funcs.resize(type.attr.cFuncs);
        for (int64_t i = 0; i < type.attr.cFuncs; ++i) {
            FuncData& func = type.funcs[static_cast<size_t>(i)];
            const int64_t at = i * msft::kMemberArrayEntrySize;
            ReadFunc(RecordAt(records, places.I32(at)), func);
            func.desc.memid = ids.I32(at);
            func.doc.name = ReadName(names.I32(at));
            // In a dual type the file's function kind is replaced for the dispatch side.
            // MakeVtableView later sets its copies to FUNC_PUREVIRTUAL, so each side describes its
            // own way of calling.
            if (type.attr.typekind == TKIND_DISPATCH && type.dualDispatchView) {
                func.desc.funckind = FUNC_DISPATCH;
            }
        }
        // Sized once before filling, because ReadVar stores the address of var.value inside the
        // same element. Growing the vector afterwards would leave those pointers dangling.
        type.vars.resize(type.attr.cVars);
        for (int64_t i = type.attr.cFuncs; i < count; ++i) {
            VarData& var = type.vars[static_cast<size_t>(i - type.attr.cFuncs)];
            const int64_t at = i * msft::kMemberArrayEntrySize;
            ReadVar(RecordAt(records, places.I32(at)), var);
            var.desc.memid = ids.I32(at);
            var.doc.name = ReadName(names.I32(at));
        }
    }

    // Cuts one record out of the block using the length in the low word of its info field.
    // ReadFunc and ReadVar rely on that exact size to work out which optional attributes exist.
    static ByteView RecordAt(const ByteView& records, int32_t offset) {
        const int32_t length = msft::LowWord(records.I32(int64_t{offset} + msft::kRecordInfo));
        return records.Slice(offset, length);
    }

    // Decodes a record laid out as fixed fields, optional attributes, default values if flagged,
    // and parameters at the very end. The id and name are kept outside the record, so ReadMembers
    // sets them.
    void ReadFunc(const ByteView& rec, FuncData& func) {
        if (rec.size() < msft::kFuncFixedSize) {
            FailFormat();
        }
        const int32_t dataType = rec.I32(msft::kFuncDataType);
        const int32_t flags = rec.I32(msft::kFuncFlags);
        const int16_t vtableOffset = rec.I16(msft::kFuncVtableOffset);
        const int32_t bits = rec.I32(msft::kFuncBits);
        const int16_t argCount = rec.I16(msft::kFuncArgCount);
        const int16_t optCount = rec.I16(msft::kFuncOptArgCount);
        const bool hasDefaults = (bits & msft::kFuncHasDefaults) != 0;
        if (argCount < 0 || vtableOffset < 0) {
            FailFormat();
        }
        const int64_t paramBytes = int64_t{argCount} * msft::kParamSize;
        const int64_t defaultBytes = hasDefaults ? int64_t{argCount} * msft::kDefaultValueSize : 0;
        // The number of optional attributes is not stored; it is whatever space remains after the
        // other parts. A negative remainder means the argument count does not fit in the record.
        const int64_t optional =
            static_cast<int64_t>(rec.size()) - msft::kFuncFixedSize - paramBytes - defaultBytes;
        if (optional < 0) {
            FailFormat();
        }
        const int64_t optionalCount = optional / msft::kAttributeSize;
        // Attributes are positional and may be cut off at the end. If the space holds two,
        // positions 0 and 1 are read and position 2 yields the caller's absent value.
        auto attribute = [&](int64_t which, int32_t absent) {
            return which < optionalCount
                       ? rec.I32(msft::kFuncFixedSize + which * msft::kAttributeSize)
                       : absent;
        };

        FUNCDESC& desc = func.desc;
        const int32_t funckind = bits & msft::kFuncKindMask;
        const int32_t invkind = (bits >> msft::kInvokeKindShift) & msft::kInvokeKindMask;
        const int32_t callconv = (bits >> msft::kCallConvShift) & msft::kCallConvMask;
        // Invoke kinds are single-bit values, so a range check is not enough: 3 would mix function
        // and property get, and fails here.
        if (funckind > FUNC_DISPATCH || callconv >= CC_MAX ||
            (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET &&
             invkind != INVOKE_PROPERTYPUT && invkind != INVOKE_PROPERTYPUTREF)) {
            FailFormat();
        }
        desc.funckind = static_cast<FUNCKIND>(funckind);
        desc.invkind = static_cast<INVOKEKIND>(invkind);
        desc.callconv = static_cast<CALLCONV>(callconv);
        desc.cParams = argCount;
        // Not checked for being negative, unlike argCount, because -1 is a legal FUNCDESC value
        // that marks a variable argument list.
        desc.cParamsOpt = optCount;
        // Uses the same slot conversion as cbSizeVft: offset 12 is slot 3 and becomes 24 with
        // 8-byte pointers.
        desc.oVft = static_cast<SHORT>(vtableOffset / msft::kFileSlotSize *
                                       static_cast<SHORT>(sizeof(void*)));
        desc.wFuncFlags = static_cast<WORD>(msft::LowWord(flags));
        desc.elemdescFunc.tdesc = DecodeType(dataType);
        func.doc.helpContext = static_cast<DWORD>(attribute(msft::kAttrHelpContext, 0));
        func.doc.docString = ReadString(attribute(msft::kAttrHelpString, -1));

        const int64_t paramStart = static_cast<int64_t>(rec.size()) - paramBytes;
        // These vectors get their final size before the loop, since descriptors keep addresses of
        // elements in params and defaults.
        func.params.resize(static_cast<size_t>(argCount));
        func.paramNames.resize(static_cast<size_t>(argCount));
        func.defaults.resize(hasDefaults ? static_cast<size_t>(argCount) : 0);
        for (int16_t p = 0; p < argCount; ++p) {
            const int64_t entry = paramStart + int64_t{p} * msft::kParamSize;
            ELEMDESC& elem = func.params[static_cast<size_t>(p)];
            elem.tdesc = DecodeType(rec.I32(entry + msft::kParamDataType));
            func.paramNames[static_cast<size_t>(p)] = ReadName(rec.I32(entry + msft::kParamName));
            elem.paramdesc.wParamFlags =
                static_cast<USHORT>(msft::LowWord(rec.I32(entry + msft::kParamFlags)));
            if (hasDefaults && (elem.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)) {
                PARAMDESCEX& ex = func.defaults[static_cast<size_t>(p)];
                ex.cBytes = sizeof(PARAMDESCEX);
                // Default values sit directly before the parameters, with a slot for every
                // parameter whether or not it has a default. Slot p therefore belongs to parameter
                // p, and slots of unflagged parameters are ignored.
                ReadValue(rec.I32(paramStart - defaultBytes + int64_t{p} * msft::kDefaultValueSize),
                          ex.varDefaultValue);
                elem.paramdesc.pparamdescex = &ex;
            } else {
                // Clears a default flag that has no value array behind it. This keeps the rule
                // that PARAMFLAG_FHASDEFAULT is set exactly when pparamdescex points to a value.
                elem.paramdesc.wParamFlags &= static_cast<USHORT>(~PARAMFLAG_FHASDEFAULT);
            }
        }
        desc.lprgelemdescParam = func.params.empty() ? nullptr : func.params.data();
    }

    void ReadVar(const ByteView& rec, VarData& var) {
        if (rec.size() < msft::kVarFixedSize) {
            FailFormat();
        }
        const int32_t dataType = rec.I32(msft::kVarDataType);
        const int32_t flags = rec.I32(msft::kVarFlags);
        const int16_t kind = rec.I16(msft::kVarKind);
        const int32_t value = rec.I32(msft::kVarValue);
        if (kind < VAR_PERINSTANCE || kind > VAR_DISPATCH) {
            FailFormat();
        }
        const int64_t optionalCount =
            (static_cast<int64_t>(rec.size()) - msft::kVarFixedSize) / msft::kAttributeSize;
        auto attribute = [&](int64_t which, int32_t absent) {
            return which < optionalCount
                       ? rec.I32(msft::kVarFixedSize + which * msft::kAttributeSize)
                       : absent;
        };
        VARDESC& desc = var.desc;
        desc.varkind = static_cast<VARKIND>(kind);
        desc.wVarFlags = static_cast<WORD>(msft::LowWord(flags));
        desc.elemdescVar.tdesc = DecodeType(dataType);
        // In VARDESC, lpvarValue and oInst occupy the same union, so varkind decides which one is
        // valid. The record's value field follows suit: for a constant it goes to ReadValue,
        // otherwise it is stored as the instance offset.
        if (desc.varkind == VAR_CONST) {
            ReadValue(value, var.value);
            desc.lpvarValue = &var.value;
        } else {
            desc.oInst = static_cast<ULONG>(value);
        }
        var.doc.helpContext = static_cast<DWORD>(attribute(msft::kAttrHelpContext, 0));
        var.doc.docString = ReadString(attribute(msft::kAttrHelpString, -1));
    }

    // Small constants are packed into the offset itself; others live in the custom-data segment
    // as a type word followed by the value.
    void ReadValue(int32_t offset, VARIANT& out) const {
        // Gives the variant a valid empty state first. On the unpacked path the type is set last,
        // so if decoding throws, the variant does not claim to hold a value it never received.
        VariantInit(&out);
        if (offset < 0) {
            out.vt = static_cast<VARTYPE>((offset & msft::kPackedValueTypeMask) >>
                                          msft::kPackedValueTypeShift);
            out.lVal = offset & msft::kPackedValueMask;
            return;
        }
        const ByteView& data = segments_[msft::kSegCustData];
        const VARTYPE vt = data.U16(int64_t{offset} + msft::kCustDataType);
        const int64_t at = int64_t{offset} + msft::kCustDataValue;
        switch (vt) {
        case VT_I1:
        case VT_UI1:
            out.bVal = data.U8(at);
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            out.iVal = data.I16(at);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_HRESULT:
        // Values are copied as raw bits through a union member of the same width, floating-point
        // ones included: a VT_R4 of 1.0 arrives as 0x3F800000 and reads back correctly through
        // fltVal.
        case VT_R4:
        case VT_EMPTY:
        case VT_NULL:
            out.lVal = data.I32(at);
            break;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_I8:
        case VT_UI8:
            out.llVal = data.Read<int64_t>(at);
            break;
        case VT_BSTR: {
            const int32_t length = data.I32(at);
            // A negative length means a null BSTR, while length 0 still allocates an empty one.
            // The stored length counts bytes before conversion, so the allocation uses the size of
            // the converted text.
            if (length < 0) {
                out.bstrVal = nullptr;
                break;
            }
            const ByteView chars = data.Slice(at + msft::kCustDataStringChars, length);
            const std::u16string text = Text(chars.data(), chars.size());
            out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!out.bstrVal) {
                throw std::bad_alloc();
            }
            break;
        }
        default:
            FailFormat();
        }
        // VT_HRESULT describes types but is not a valid tag for a VARIANT; VT_ERROR carries the
        // same 32-bit code.
        if (vt == VT_HRESULT) {
            out.vt = VT_ERROR;
        } else {
            out.vt = vt;
        }
    }

    // Builds the interface form of a dual dispatch type from its finished entry, keeping the GUID,
    // names and base, and storing the index of the dispatch entry in containingIndex.
    TypeData MakeVtableView(const TypeData& dispatch, size_t index) const {
        TypeData view;
        view.attr = dispatch.attr;
        view.attr.typekind = TKIND_INTERFACE;
        view.doc = dispatch.doc;
        view.impls = dispatch.impls;
        view.funcs = dispatch.funcs;
        view.containingIndex = index;
        for (FuncData& func : view.funcs) {
            func.desc.funckind = FUNC_PUREVIRTUAL;
            // The copied descriptors still point into the original's vectors. They are redirected
            // to the copy's own parameters and defaults, so that neither entry depends on the
            // other's storage.
            func.desc.lprgelemdescParam = func.params.empty() ? nullptr : func.params.data();
            for (size_t p = 0; p < func.params.size(); ++p) {
                if (func.params[p].paramdesc.pparamdescex) {
                    func.params[p].paramdesc.pparamdescex = &func.defaults[p];
                }
            }
        }
        return view;
    }

    // An array whose element type is a table offset that could not be resolved yet. The descriptor
    // belongs to the model; this is just a note of where to write.
    struct PendingArray {
        ARRAYDESC* desc;
        int32_t element;
    };

    ByteView file_;
    LibraryModel& model_;
    Header header_;
    ByteView segments_[msft::kSegmentCount];
    // Non-owning pointers into model_.typeDescs, in table order, so position i matches byte offset
    // i * kTypeDescSize. Nodes made by BaseNode are not listed.
    std::vector<TYPEDESC*> tableNodes_;
    std::vector<PendingArray> pendingArrays_;
};

} // namespace

// Translates the exceptions used inside the reader into HRESULTs, with FormatError supplying its
// own code. The input bytes are needed only during the call, as strings and values are copied into
// the model.
HRESULT ReadMsftTypeLib(const uint8_t* data, size_t size, std::unique_ptr<LibraryModel>& out) {
    // Clearing the output first, and moving the model in only after IndexNames has finished, means
    // a failure leaves the caller with null and not a partly filled library.
    out.reset();
    try {
        auto model = std::make_unique<LibraryModel>();
        MsftReader(ByteView(data, size), *model).Read();
        IndexNames(*model);
        out = std::move(model);
        return S_OK;
    } catch (const FormatError& error) {
        return error.hr;
    } catch (const std::bad_alloc&) {
        // Covers failed container growth as well as the bad_alloc that ReadValue raises when a
        // BSTR cannot be allocated.
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold got its size from the file, so this is
        // reported as invalid data and not as lack of memory.
        return TYPE_E_INVDATAREAD;
    }
}

} // namespace comrt::typelib

/*
 * Finds a section by name in an ELF file and copies its bytes out, without loading the file as a
 * module. ReadElfSection opens the file and checks the identification bytes, then picks the 32-bit
 * or 64-bit instance of ReadSection. That reads the file header, the section headers and the name
 * table in turn, since each gives the location of the next. Disk access goes through File, which
 * owns the descriptor and refuses ranges outside the file.
 */
#include "registry/elf_section.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comrt::resources {

namespace {

// Larger sections are not resources this runtime would have embedded.
constexpr uint64_t kMaxSection = 256u << 20;
// Bounds the header table allocated from an untrusted count: 65536 headers of 64 bytes are 4 MiB.
constexpr uint64_t kMaxSections = 1u << 16;

// Open regular file with the size it had at opening. Directories, pipes and devices are closed at
// once and leave ok() false.
class File {
public:
    explicit File(const std::string& path) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<uint64_t>(st.st_size);
        } else if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~File() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Reads exactly length bytes at offset, all inside the file.
    bool Read(uint64_t offset, void* out, uint64_t length) const {
        // The offset is compared first so that the subtraction cannot wrap: in a 100-byte file,
        // offset 90 with length 20 fails because only 10 bytes remain.
        if (offset > size_ || length > size_ - offset) {
            return false;
        }
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            // pread may return fewer bytes than asked, hence the loop; 0 means the file has shrunk
            // since it was opened.
            const ssize_t n = pread(fd_, p, length, static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            p += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

template <class Ehdr, class Shdr>
SectionRead ReadSection(const File& file, const std::string& name, std::vector<BYTE>& bytes) {
    Ehdr header{};
    if (!file.Read(0, &header, sizeof header)) {
        return SectionRead::NotElf;
    }
    // No section header table at all, as in a fully stripped file, counts as a missing section and
    // not as a malformed file.
    if (header.e_shoff == 0) {
        return SectionRead::Missing;
    }
    // The headers are read as an array of Shdr, so a different entry size would misplace those
    // after the first.
    if (header.e_shentsize != sizeof(Shdr)) {
        return SectionRead::NotElf;
    }
    // Extended numbering: the real count and string-table index sit in section header 0.
    Shdr first{};
    if (!file.Read(header.e_shoff, &first, sizeof first)) {
        return SectionRead::NotElf;
    }
    uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    uint64_t names = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    if (count == 0 || count > kMaxSections || names >= count) {
        return SectionRead::NotElf;
    }
    std::vector<Shdr> sections(count);
    if (!file.Read(header.e_shoff, sections.data(), count * sizeof(Shdr))) {
        return SectionRead::NotElf;
    }
    const Shdr& table = sections[names];
    if (table.sh_type == SHT_NOBITS || table.sh_size > kMaxSection) {
        return SectionRead::NotElf;
    }
    // The extra zero byte ends the last name even if the table lacks its terminator, which keeps
    // strcmp inside the buffer.
    std::vector<char> strings(table.sh_size + 1, '\0');
    if (!file.Read(table.sh_offset, strings.data(), table.sh_size)) {
        return SectionRead::NotElf;
    }
    for (const Shdr& section : sections) {
        if (section.sh_name >= table.sh_size ||
            std::strcmp(strings.data() + section.sh_name, name.c_str()) != 0) {
            continue;
        }
        // SHT_NOBITS sections occupy no bytes in the file, so there is nothing to read. The first
        // section with the name decides the result; later ones are not tried.
        if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSection) {
            return SectionRead::NotElf;
        }
        bytes.resize(section.sh_size);
        return file.Read(section.sh_offset, bytes.data(), section.sh_size) ? SectionRead::Found
                                                                           : SectionRead::NotElf;
    }
    return SectionRead::Missing;
}

} // namespace

SectionRead ReadElfSection(const std::string& path, const std::string& name,
                           std::vector<BYTE>& bytes) {
    bytes.clear();
    File file(path);
    if (!file.ok()) {
        return SectionRead::Unreadable;
    }
    unsigned char ident[EI_NIDENT] = {};
    if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return SectionRead::NotElf;
    }
    const unsigned char host =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    // Header fields are read straight into structs without byte swapping, so the file must have
    // the host's byte order.
    if (ident[EI_DATA] != host) {
        return SectionRead::NotElf;
    }
    switch (ident[EI_CLASS]) {
    case ELFCLASS64:
        return ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, name, bytes);
    case ELFCLASS32:
        return ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, name, bytes);
    default:
        return SectionRead::NotElf;
    }
}

} // namespace comrt::resources

/*
 * Unpacks a zip archive with libzip, which is loaded at first use. It works in two passes. The
 * first pass checks every entry: its name, that it is not a symbolic link, the declared total
 * size, and that it stays inside the destination. The second pass streams the files out in 64 KiB
 * chunks and counts the real bytes against the same cap. Every refusal and I/O error throws
 * std::runtime_error with a readable reason.
 */
#include "u_zipextract.h"

#include "u_lazylib.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <zip.h>

namespace tsr {

namespace fs = std::filesystem;

namespace {

// The file type bits of a Unix mode as archives store them in the upper half of the external
// attributes; a symbolic link is 0120000.
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeSymlink = 0120000;

// libzip is loaded the first time an archive is unpacked.
struct TZip {
    // Each pointer matches the signature of the libzip function that Zip() binds to it by name;
    // all of them start null.
    zip_t* (*Open)(const char*, int, int*) = nullptr;
    void (*Discard)(zip_t*) = nullptr;
    int (*Fclose)(zip_file_t*) = nullptr;
    zip_int64_t (*GetNumEntries)(zip_t*, zip_flags_t) = nullptr;
    void (*StatInit)(zip_stat_t*) = nullptr;
    int (*StatIndex)(zip_t*, zip_uint64_t, zip_flags_t, zip_stat_t*) = nullptr;
    int (*FileGetExternalAttributes)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*, zip_uint32_t*) = nullptr;
    void (*ErrorInitWithCode)(zip_error_t*, int) = nullptr;
    const char* (*ErrorStrerror)(zip_error_t*) = nullptr;
    void (*ErrorFini)(zip_error_t*) = nullptr;
    zip_file_t* (*FopenIndex)(zip_t*, zip_uint64_t, zip_flags_t) = nullptr;
    zip_int64_t (*Fread)(zip_file_t*, void*, zip_uint64_t) = nullptr;
    const char* (*FileStrerror)(zip_file_t*) = nullptr;
    const char* (*Strerror)(zip_t*) = nullptr;
};

// Raises, with the reason, when libzip cannot be had.
const TZip& Zip() {
    // A function-local static is initialised once and thread-safely. If the lambda throws,
    // initialisation is tried again on the next call, so a missing library is reported every time
    // an archive is opened.
    static const TZip zip = [] {
        // Also static, so the bound pointers stay valid for the life of the program.
        static TLazyLibrary lib("libzip.so.4");
        TZip z;
        if (!(lib.Bind(z.Open, "zip_open") && lib.Bind(z.Discard, "zip_discard") && lib.Bind(z.Fclose, "zip_fclose") &&
              lib.Bind(z.GetNumEntries, "zip_get_num_entries") && lib.Bind(z.StatInit, "zip_stat_init") &&
              lib.Bind(z.StatIndex, "zip_stat_index") &&
              lib.Bind(z.FileGetExternalAttributes, "zip_file_get_external_attributes") &&
              lib.Bind(z.ErrorInitWithCode, "zip_error_init_with_code") &&
              lib.Bind(z.ErrorStrerror, "zip_error_strerror") && lib.Bind(z.ErrorFini, "zip_error_fini") &&
              lib.Bind(z.FopenIndex, "zip_fopen_index") && lib.Bind(z.Fread, "zip_fread") &&
              lib.Bind(z.FileStrerror, "zip_file_strerror") && lib.Bind(z.Strerror, "zip_strerror")))
            throw std::runtime_error("Cannot open the archive: libzip is missing (" + lib.Error() + ").");
        return z;
    }();
    return zip;
}

// Deleters for unique_ptr. zip_discard closes the archive without writing any changes back, which
// suits the read-only open.
struct TZipCloser {
    void operator()(zip_t* A) const { Zip().Discard(A); }
};
struct TZipFileCloser {
    void operator()(zip_file_t* A) const { Zip().Fclose(A); }
};
struct TFileCloser {
    void operator()(std::FILE* A) const { std::fclose(A); }
};

// Filled by the check pass. Index is libzip's position, which the write pass uses to reopen the
// entry.
struct TEntry {
    zip_uint64_t Index;
    std::string Name;
    bool Folder;
};

// Splits on both separators and keeps empty parts: "a//b/" gives "a", "", "b", "". The caller
// skips the empty parts.
std::vector<std::string> SplitPath(const std::string& AName) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char c : AName) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Why an entry name is refused, or empty when it is fine.
std::string RefusedName(const std::string& AName) {
    // Refuses a leading separator, a drive form like "C:x", an embedded NUL and any ".." step.
    // That includes "a/../b", even though it would resolve inside the destination.
    if (AName.empty())
        return "entry without a name";
    if (AName.front() == '/' || AName.front() == '\\' || (AName.size() >= 2 && AName[1] == ':'))
        return "absolute path \"" + AName + "\"";
    if (AName.find('\0') != std::string::npos)
        return "invalid entry name";
    for (const std::string& p : SplitPath(AName))
        if (p == "..")
            return "path leaves the folder \"" + AName + "\"";
    return {};
}

// Works purely lexically, with no file system access and no links resolved. Example: root "d" and
// path "d/a/../../x" give the relative path "../x", so the result is false.
bool Inside(const fs::path& ARoot, const fs::path& APath) {
    const fs::path root = ARoot.lexically_normal();
    const fs::path rel = APath.lexically_normal().lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

void ExtractZip(const fs::path& AZipFile, const fs::path& ADestDir, uint64_t AMaxTotalBytes) {
    const TZip& z = Zip();
    int err = 0;
    // ZIP_RDONLY leaves the archive unmodified. On failure, err receives libzip's code, which is
    // turned into text through a zip_error_t.
    std::unique_ptr<zip_t, TZipCloser> zip(z.Open(AZipFile.c_str(), ZIP_RDONLY, &err));
    if (!zip) {
        zip_error_t ze;
        z.ErrorInitWithCode(&ze, err);
        const std::string msg = z.ErrorStrerror(&ze);
        z.ErrorFini(&ze);
        throw std::runtime_error("Cannot open the archive: " + msg);
    }
    // A negative count, which libzip returns on error, leaves the loop unentered and the list
    // empty.
    const zip_int64_t count = z.GetNumEntries(zip.get(), 0);
    std::vector<TEntry> entries;
    uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        z.StatInit(&st);
        if (z.StatIndex(zip.get(), idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw std::runtime_error("Cannot read the archive's entry list.");
        const std::string name = st.name;
        if (const std::string why = RefusedName(name); !why.empty())
            throw std::runtime_error("Refused entry: " + why);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        // Entries recorded by Unix archivers keep st_mode in the upper 16 bits. Example: attr
        // 0xA1FF0000 shifts to 0120777, whose type bits mark a symbolic link.
        if (z.FileGetExternalAttributes(zip.get(), idx, 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & kModeTypeMask) == kModeSymlink)
            throw std::runtime_error("Refused entry: symbolic link \"" + name + "\"");
        // The name is non-empty here because RefusedName rejects empty names; a trailing separator
        // marks a folder entry.
        const bool folder = name.back() == '/' || name.back() == '\\';
        // Only sizes the archive declares are summed. An entry without a valid size adds nothing
        // here but is still counted while it is written.
        if (!folder && (st.valid & ZIP_STAT_SIZE)) {
            declared += st.size;
            if (declared > AMaxTotalBytes)
                throw std::runtime_error("The archive unpacks to more than " +
                                         std::to_string(AMaxTotalBytes / (1024 * 1024)) + " MB.");
        }
        if (!Inside(ADestDir, ADestDir / name) && !folder)
            throw std::runtime_error("Refused entry: path leaves the folder \"" + name + "\"");
        entries.push_back({idx, name, folder});
    }

    // The destination is created only after every entry has passed, so a refused archive writes
    // nothing at all.
    fs::create_directories(ADestDir);
    uint64_t written = 0;
    std::vector<char> buffer(64 * 1024);
    for (const TEntry& e : entries) {
        // Built from the split parts instead of the raw name, dropping empty and "." steps. So
        // "a//./b" becomes dest/a/b, and backslash names become nested folders.
        fs::path target = ADestDir;
        for (const std::string& p : SplitPath(e.Name))
            if (!p.empty() && p != ".")
                target /= p;
        if (e.Folder) {
            fs::create_directories(target);
            continue;
        }
        // Archives may list a file without, or before, its folder entry, so the parents are
        // created here.
        fs::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, TZipFileCloser> in(z.FopenIndex(zip.get(), e.Index, 0));
        if (!in)
            throw std::runtime_error("Cannot read \"" + e.Name + "\": " + z.Strerror(zip.get()));
        // "wb" truncates an existing file, so a later entry with the same name overwrites an
        // earlier one.
        std::unique_ptr<std::FILE, TFileCloser> out(std::fopen(target.c_str(), "wb"));
        if (!out)
            throw std::runtime_error("Cannot write \"" + target.string() + "\".");
        for (;;) {
            const zip_int64_t n = z.Fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw std::runtime_error("Cannot read \"" + e.Name +
                                         "\": " + z.FileStrerror(in.get()));
            if (n == 0)
                break;
            // The counter runs across all files, not per file, matching the cap's meaning as a
            // total.
            written += static_cast<uint64_t>(n);
            // The sizes in the entry list are the archive's word; the bytes are counted too.
            if (written > AMaxTotalBytes)
                throw std::runtime_error("The archive unpacks to more than " +
                                         std::to_string(AMaxTotalBytes / (1024 * 1024)) + " MB.");
            if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) !=
                static_cast<size_t>(n))
                throw std::runtime_error("Cannot write \"" + target.string() + "\".");
        }
        // The pointer is released before fclose so the deleter does not close the file a second
        // time. The result of fclose catches flush errors that fwrite did not report.
        if (std::fclose(out.release()) != 0)
            throw std::runtime_error("Cannot write \"" + target.string() + "\".");
    }
}

} // namespace tsr

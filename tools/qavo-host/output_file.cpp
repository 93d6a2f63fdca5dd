#include "tools/qavo-host/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace qavo::harness {

namespace fs = std::filesystem;

namespace {

// A link is followed, so the file it points to is replaced rather than the link itself.
fs::path Target(const std::string& path) {
    const fs::path wanted = fs::u8path(path);
    std::error_code error;
    if (fs::is_symlink(wanted, error)) {
        const fs::path resolved = fs::canonical(wanted, error);
        if (!error) {
            return resolved;
        }
    }
    return wanted;
}

fs::path Folder(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

bool Writable(const fs::path& path) {
#ifdef _WIN32
    (void)path; // the temporary file's creation tells, at the end
    return true;
#else
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

} // namespace

std::string CheckOutputFile(const std::string& path) {
    const fs::path target = Target(path);
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            return "it is a folder";
        }
        if (!fs::is_regular_file(status)) {
            return "it is not a regular file";
        }
        if (!Writable(target)) {
            return std::strerror(EACCES);
        }
    }
    const fs::path folder = Folder(target);
    const fs::file_status folderStatus = fs::status(folder, error);
    if (!fs::exists(folderStatus)) {
        return "no such folder " + folder.u8string();
    }
    if (!fs::is_directory(folderStatus)) {
        return folder.u8string() + " is not a folder";
    }
    if (!Writable(folder)) {
        return "the folder " + folder.u8string() + " is not writable";
    }
    return {};
}

bool WriteFileWhole(const std::string& path, const std::string& content, std::string& error) {
    const fs::path target = Target(path);
    const fs::path temporary = Folder(target) / fs::u8path("." + target.filename().u8string() + ".tmp-" +
                                                           std::to_string(ProcessId()));
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.close();
        }
        if (!out) {
            error = std::strerror(errno != 0 ? errno : EIO);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code fsError;
    // The file keeps the permissions it had.
    const fs::file_status before = fs::status(target, fsError);
    if (!fsError && fs::is_regular_file(before)) {
        fs::permissions(temporary, before.permissions(), fsError);
    }
    fs::rename(temporary, target, fsError);
    if (fsError) {
        error = fsError.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace qavo::harness

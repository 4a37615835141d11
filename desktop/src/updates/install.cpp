/*
 * Takes a release from its address to the program file on disk. download_update parses the key and
 * signature, streams the body into a new temporary file while hashing it, and hands the file out
 * only once the signature holds. From its creation that file belongs to a VerifiedUpdate, whose
 * destructor removes it on every failure path, and install_over ends that ownership by moving it
 * over the program. DownloadedRelease keeps one such file between the two steps, under a mutex.
 */
#include "updates/install.hpp"

#include "base/crypto.hpp"
#include "base/curl.hpp"
#include "base/files.hpp"
#include "updates/minisign.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::updates {

namespace {

// Random bytes in a temporary's name; 8 bytes give 16 hexadecimal digits.
constexpr size_t NAME_BYTES = 8;

std::unexpected<base::Error> not_downloaded(const std::string& why) {
    return base::fail(fmt::format("The update could not be downloaded: {}.", why));
}

std::unexpected<base::Error> refused(const std::string& why) {
    return base::fail(fmt::format("The update was refused: {}.", why));
}

std::unexpected<base::Error> not_installed(const std::string& why) {
    return base::fail(fmt::format("The update could not be installed: {}.", why));
}

std::string transfer_reason(const base::Error& error) {
    // An error of some other kind is treated as Transfer and so shows its own message.
    switch (error.kind.as<base::curl::GetError>().value_or(base::curl::GetError::Transfer)) {
    case base::curl::GetError::NotHttps:
        return "its address is not an HTTPS address";
    case base::curl::GetError::Redirect:
        return "the server redirected it away from HTTPS";
    case base::curl::GetError::TooLarge:
        return "the release is larger than 1 GiB";
    default:
        return error.message;
    }
}

// The whole file, for a legacy signature made over the file itself.
base::Result<std::string> read_back(int fd, uint64_t size) {
    // The size is the number of bytes written by the download. pread takes explicit offsets, so
    // the descriptor's own position does not matter here.
    std::string data(size, '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end of the file before size bytes is a failure too, so a shortened file
        // never goes to the signature check.
        if (n <= 0)
            return std::unexpected(base::Error::from_errno("the download could not be read back"));
        done += static_cast<size_t>(n);
    }
    return data;
}

} // namespace

void DownloadedRelease::keep(std::unique_ptr<VerifiedUpdate> file) {
    std::lock_guard lock(m_mutex);
    m_file = std::move(file);
}

std::unique_ptr<VerifiedUpdate> DownloadedRelease::take() {
    std::lock_guard lock(m_mutex);
    // Moving out leaves m_file null, so of two callers only one gets the file.
    return std::move(m_file);
}

VerifiedUpdate::~VerifiedUpdate() {
    // After install_over has taken charge of the file, the path is no longer this object's to
    // remove.
    if (!m_gone) {
        m_fd.reset();
        ::unlink(m_path.c_str());
    }
}

base::Result<void> VerifiedUpdate::install_over(const std::filesystem::path& target) {
    if (m_gone)
        return not_installed("it was installed already");
    // The program's mode is read before anything changes. If this fails, m_gone is still false and
    // the destructor removes the temporary as usual.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        return not_installed(std::strerror(errno));
    m_gone = true; // the temporary is installed or removed below, whatever happens
    // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755. Without it
    // the program would keep the temporary's 0600 and could not be executed.
    auto replaced = base::files::replace_with_temporary(
        std::move(m_fd), m_path.string(), target.string(),
        {.mode = static_cast<mode_t>(st.st_mode & 07777), .sync_folder = true});
    if (!replaced)
        return not_installed(replaced.error().message);
    return {};
}

base::Result<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& appimage,
                                                    const std::filesystem::path& cache_dir) {
    if (appimage)
        return appimage->parent_path();
    std::error_code error;
    std::filesystem::create_directories(cache_dir, error);
    if (error)
        return not_downloaded(fmt::format("the cache folder could not be made ({})", error.message()));
    return cache_dir;
}

base::Result<std::unique_ptr<VerifiedUpdate>>
download_update(const Update& update, const std::filesystem::path& folder, const DownloadProgress& progress) {
    // A release that could never be installed is not fetched.
    auto key = minisign::read_public_key(update.pubkey);
    if (!key)
        return refused(key.error().message);
    auto signature = minisign::read_signature(update.signature);
    if (!signature)
        return refused(signature.error().message);

    auto random = base::crypto::random_bytes(NAME_BYTES);
    if (!random)
        return not_downloaded(random.error().message);
    std::filesystem::path path = folder / (".vantle-update-" + base::crypto::hex_lower(*random));
    // O_EXCL makes the open fail when the name exists, so a file already there is never written
    // into. O_RDWR is needed because read_back may read the download again.
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return not_downloaded(std::strerror(errno));
    // The number is saved because the descriptor moves into file on the next line. It stays valid
    // while file lives, and each return from here on closes and removes the temporary.
    int raw_fd = fd.get();
    auto file = std::make_unique<VerifiedUpdate>(std::move(fd), path);

    minisign::Hasher hasher;
    std::string failure;
    uint64_t received = 0;
    base::curl::GetOptions options;
    options.max_bytes = MAX_UPDATE_BYTES;
    options.plain_http = update.plain_http;
    options.user_agent = "vantle-desktop/" + update.current_version;
    // Returning false from either callback stops the transfer, and failure then holds the reason
    // that is reported.
    options.on_response = [&](long status, std::optional<uint64_t> length) {
        if (status < 200 || status > 299) {
            failure = fmt::format("the server answered HTTP {}", status);
            return false;
        }
        // A declared length over the limit is refused before any body is written; exactly
        // 1073741824 bytes still passes. Without a declared length, max_bytes is the bound.
        if (length && *length > MAX_UPDATE_BYTES) {
            failure = "the release is larger than 1 GiB";
            return false;
        }
        if (progress.started)
            progress.started(length);
        return true;
    };
    options.on_chunk = [&](std::string_view chunk) {
        // Cleared so that an older errno is not reported as the cause; a failed write that sets
        // none is reported as EIO.
        errno = 0;
        if (!base::files::write_all(raw_fd, chunk)) {
            failure = std::strerror(errno ? errno : EIO);
            return false;
        }
        hasher.update(chunk);
        received += chunk.size();
        if (progress.chunk)
            progress.chunk(chunk.size());
        return true;
    };
    auto fetched = base::curl::get(update.download_url, options);
    // Stopped means one of the callbacks ended the transfer, so its own text is used; other errors
    // are put into words by transfer_reason.
    if (!fetched)
        return not_downloaded(fetched.error().kind == base::curl::GetError::Stopped
                                  ? failure
                                  : transfer_reason(fetched.error()));

    std::string legacy;
    // A prehashed signature is checked against the running digest alone, and legacy stays empty.
    // The older form signs the file's bytes, so the whole release is read into memory.
    if (!signature->prehashed) {
        auto whole = read_back(raw_fd, received);
        if (!whole)
            return not_downloaded(whole.error().message);
        legacy = std::move(*whole);
    }
    if (auto verified = minisign::verify(*key, *signature, hasher.finish(), legacy); !verified)
        return refused(verified.error().message);
    // Reported only after the signature has passed, so a refused release never shows as finished.
    if (progress.finished)
        progress.finished();
    return file;
}

} // namespace vantle::updates

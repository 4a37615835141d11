#pragma once
// Downloading an offered release, checking its signature and installing it over the running
// AppImage. The download goes into a new temporary file (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600)
// beside the AppImage, or in the cache folder outside one, hashed as it arrives; nothing of it is
// installed before its minisign signature has been checked against the build's key. The install
// replaces the program atomically: the old file stays whole whatever fails.
//
// Blocking: call from a blocking-pool thread.

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "updates/updater.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantle::updates {

inline constexpr uint64_t MAX_UPDATE_BYTES = uint64_t(1) << 30;
inline constexpr const char* NOT_AN_APPIMAGE = "Vantle can only install updates when it runs as an AppImage.";

// What a download reports as it goes, on the downloading thread.
struct DownloadProgress {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(size_t chunk_length)> chunk;
    std::function<void()> finished;
};

// A downloaded release whose signature holds, in its temporary file. The file is removed when
// this goes away, unless it was installed.
class VerifiedUpdate {
  public:
    VerifiedUpdate(base::UniqueFd fd, std::filesystem::path path)
        : m_fd(std::move(fd)), m_path(std::move(path)) {}
    ~VerifiedUpdate();
    VerifiedUpdate(const VerifiedUpdate&) = delete;
    VerifiedUpdate& operator=(const VerifiedUpdate&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Replaces `target` with this file: the target's mode, flushed, renamed over it, its folder
    // flushed. The temporary is gone afterwards, installed or removed.
    base::Result<void> install_over(const std::filesystem::path& target);

  private:
    base::UniqueFd m_fd;
    std::filesystem::path m_path;
    bool m_gone = false;
};

// What an Update keeps of its download until it is installed or closed. Any thread.
class DownloadedRelease {
  public:
    // Keeps `file`; an earlier download is replaced, and so removed.
    void keep(std::unique_ptr<VerifiedUpdate> file);
    // Takes the kept download out; null when there is none.
    std::unique_ptr<VerifiedUpdate> take();

  private:
    std::mutex m_mutex;
    std::unique_ptr<VerifiedUpdate> m_file;
};

// The folder a download goes to: the running AppImage's own folder, so that the install is one
// rename on one file system; otherwise `cache_dir`, made when missing.
base::Result<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& appimage,
                                                    const std::filesystem::path& cache_dir);

// Fetches the release of `update` into a new temporary file in `folder` and checks its signature.
// Any failure removes the file; the error is the updater's sentence.
base::Result<std::unique_ptr<VerifiedUpdate>>
download_update(const Update& update, const std::filesystem::path& folder, const DownloadProgress& progress);

} // namespace vantle::updates

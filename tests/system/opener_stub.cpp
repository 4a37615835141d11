// A stand-in for a desktop launcher (xdg-open, gio, ...): records how it was started into
// $OPENER_RECORD_DIR/<pid>, so tests see exactly what the application handed over without a
// browser opening.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("OPENER_RECORD_DIR");
    if (!dir)
        return 2;
    std::string text = "argv";
    for (int i = 0; i < argc; ++i)
        text += std::string(i == 0 ? "=" : "|") + argv[i];
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    text += std::string("\nsigpipe=") + (action.sa_handler == SIG_DFL ? "default" : "changed");
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    bool masked = false;
    for (int s = 1; s < NSIG; ++s)
        masked = masked || sigismember(&mask, s) == 1;
    text += std::string("\nmask=") + (masked ? "some" : "empty");
    text += "\nfds=";
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own)
                continue;
            fds += (fds.empty() ? "" : ",") + std::string(e->d_name);
        }
        closedir(d);
    }
    text += fds;
    text += std::string("\nleader=") + (getsid(0) == getpid() ? "yes" : "no");
    const char* appdir = std::getenv("APPDIR");
    const char* ld = std::getenv("LD_LIBRARY_PATH");
    text += std::string("\nld=") + (ld ? ld : "");
    text += std::string("\nappdir=") + (appdir ? appdir : "");
    std::string path = std::string(dir) + "/" + std::to_string(getpid());
    { std::ofstream(path + ".tmp") << text << "\n"; }
    // Renamed into place so a reader never sees half a record.
    return std::rename((path + ".tmp").c_str(), (path + ".rec").c_str()) == 0 ? 0 : 1;
}

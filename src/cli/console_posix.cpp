#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "cli/console.h"
#include "media/process.h"

namespace sonorive {

void prepare_console() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

int terminal_columns() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 0;
}

void write_stdout(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Signals are taken by a thread of their own with sigwait, so nothing runs inside a signal
// handler: setting the stop flag and ending the children may lock mutexes freely.
struct InterruptWatcher::Impl {
    StopEvent& stop_event;
    std::atomic<bool> interrupted{false};
    sigset_t watched{};
    sigset_t previous{};
    std::thread thread;

    explicit Impl(StopEvent& s) : stop_event(s) {}

    void run() {
        int presses = 0;
        while (true) {
            int sig = 0;
            if (::sigwait(&watched, &sig) != 0) {
                continue;
            }
            if (sig == SIGUSR2) {
                return;  // the run is over
            }
            if (sig == SIGINT && ++presses == 1) {
                interrupted = true;
                stop_event.set();
                static const char note[] =
                    "\n收到中断请求，当前步骤结束后停止（再按一次 Ctrl-C 立即退出）。\n";
                (void)!::write(STDERR_FILENO, note, sizeof note - 1);
                continue;
            }
            terminate_children_for_exit();
            static const char gone[] = "\n已中断。\n";
            (void)!::write(STDERR_FILENO, gone, sizeof gone - 1);
            ::_exit(sig == SIGINT ? 130 : 128 + sig);
        }
    }
};

InterruptWatcher::InterruptWatcher(StopEvent& stop_event)
    : impl_(std::make_unique<Impl>(stop_event)) {
    sigemptyset(&impl_->watched);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) {
        sigaddset(&impl_->watched, sig);
    }
    pthread_sigmask(SIG_BLOCK, &impl_->watched, &impl_->previous);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

InterruptWatcher::~InterruptWatcher() {
    pthread_kill(impl_->thread.native_handle(), SIGUSR2);
    impl_->thread.join();
    pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

bool InterruptWatcher::interrupted() const {
    return impl_->interrupted;
}

}  // namespace sonorive

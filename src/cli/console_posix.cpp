#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "cli/console.h"
#include "common/exit_cleanup.h"
#include "media/process.h"

namespace sonorive {

// A reader that goes away must not end the program by SIGPIPE, leaving its FFmpeg children
// behind: a failed write says so instead. Children get the default back when they start.
void prepare_console() {
    ::signal(SIGPIPE, SIG_IGN);
}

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

void exit_at_once(int status) {
    terminate_children_for_exit();
    remove_registered_temporaries();
    ::_exit(status);
}

namespace {

// Whole text or nothing more: a stream that fails ends the program.
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd w{fd, POLLOUT, 0};
                (void)::poll(&w, 1, -1);
                continue;
            }
            static const char lost[] = "\n输出已无法写入，处理已中止。\n";
            (void)!::write(fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO, lost,
                           sizeof lost - 1);
            exit_at_once(EXIT_OUTPUT_CLOSED);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void write_stdout(const std::string& text) {
    write_all(STDOUT_FILENO, text);
}

void write_stderr(const std::string& text) {
    write_all(STDERR_FILENO, text);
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
            static const char gone[] = "\n已中断。\n";
            (void)!::write(STDERR_FILENO, gone, sizeof gone - 1);
            exit_at_once(sig == SIGINT ? 130 : 128 + sig);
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

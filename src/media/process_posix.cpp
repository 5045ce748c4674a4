#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/error.h"
#include "media/process.h"

extern char** environ;

namespace sonorive {

namespace {

std::mutex g_children_mutex;
std::set<pid_t> g_children;
bool g_exiting = false;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw Error(std::string("无法创建管道：") + std::strerror(errno));
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // A larger pipe means fewer context switches when a child streams decoded audio to us.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

// Removes the child from the registry, then reaps it; after removal no kill can reach a
// recycled pid.
int finish_child(pid_t pid, bool kill_first) {
    {
        std::lock_guard<std::mutex> lock(g_children_mutex);
        g_children.erase(pid);
        if (kill_first) {
            ::kill(pid, SIGKILL);
        }
    }
    return wait_child(pid);
}

}  // namespace

bool start_error_is_transient(int code) {
    // Out of process slots or memory for a moment, or the program file is being written.
    return code == EAGAIN || code == ENOMEM || code == ETXTBSY || code == EINTR;
}

int run_process(const std::vector<std::string>& cmd, const ChunkCallback& on_stdout,
                const ChunkCallback& on_stderr) {
    if (cmd.empty()) {
        throw Error("无法启动程序：命令为空");
    }
    const ChildSlot slot;  // waits while the program's children are at their limit
    Fd out_r, out_w, err_r, err_w;
    if (on_stdout) {
        make_pipe(out_r, out_w);
    }
    if (on_stderr) {
        make_pipe(err_r, err_w);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (on_stdout) {
        posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (on_stderr) {
        posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    // A process group of its own: Ctrl-C in the terminal reaches only us, and we decide whether
    // the child ends. Default signal dispositions in the child; SIGINT and SIGQUIT stay blocked,
    // because one sent to our group in the instant before the child leaves it would otherwise
    // end the child instead of stopping the run.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t keyboard, all;
    sigemptyset(&keyboard);
    sigaddset(&keyboard, SIGINT);
    sigaddset(&keyboard, SIGQUIT);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &keyboard);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(cmd.size() + 1);
    for (const auto& a : cmd) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    bool exiting = false;
    const int rc = start_with_retries(
        [&] {
            std::lock_guard<std::mutex> lock(g_children_mutex);
            if (g_exiting) {
                exiting = true;
                return 0;
            }
            const int result =
                ::posix_spawn(&pid, cmd[0].c_str(), &actions, &attr, argv.data(), environ);
            if (result == 0) {
                g_children.insert(pid);
            }
            return result;
        },
        start_error_is_transient,
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (exiting) {
        throw Error("程序正在退出");
    }
    if (rc != 0) {
        throw Error("无法启动程序 " + cmd[0] + "：" + std::strerror(rc));
    }
    out_w.reset();
    err_w.reset();

    try {
        std::vector<char> buf(1 << 18);
        while (out_r.get() >= 0 || err_r.get() >= 0) {
            pollfd fds[2];
            nfds_t n = 0;
            if (out_r.get() >= 0) {
                fds[n++] = pollfd{out_r.get(), POLLIN, 0};
            }
            if (err_r.get() >= 0) {
                fds[n++] = pollfd{err_r.get(), POLLIN, 0};
            }
            if (::poll(fds, n, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw Error(std::string("读取子进程输出失败：") + std::strerror(errno));
            }
            for (nfds_t k = 0; k < n; ++k) {
                if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const bool is_out = fds[k].fd == out_r.get();
                ssize_t got = ::read(fds[k].fd, buf.data(), buf.size());
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                if (got <= 0) {
                    (is_out ? out_r : err_r).reset();
                    continue;
                }
                (is_out ? on_stdout
                        : on_stderr)(std::string_view(buf.data(), static_cast<size_t>(got)));
            }
        }
    } catch (...) {
        out_r.reset();
        err_r.reset();
        finish_child(pid, true);
        throw;
    }
    return finish_child(pid, false);
}

void terminate_running_children() noexcept {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    for (pid_t pid : g_children) {
        ::kill(pid, SIGKILL);
    }
}

size_t child_open_file_limit() {
    // A child inherits our soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<size_t>(limit.rlim_cur);
}

void terminate_children_for_exit() noexcept {
    std::lock_guard<std::mutex> lock(g_children_mutex);
    g_exiting = true;
    for (pid_t pid : g_children) {
        ::kill(pid, SIGKILL);
    }
    // A killed child may still finish the call it was in, such as creating its output file, and
    // so refill a temporary folder being removed. Wait until each is gone; WNOWAIT leaves the
    // reaping to its owner, which cannot reap it while the lock is held.
    for (pid_t pid : g_children) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
    }
}

size_t processor_count() {
    // The processors this process may run on: a container or `taskset` allows fewer than the
    // machine has, and more children than those only wait for each other.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<size_t>(CPU_COUNT(&set));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace sonorive

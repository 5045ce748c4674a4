#pragma once

// Temporary files and folders that must go even when the program ends at once (a second Ctrl-C,
// a request to terminate, a closed output): they are registered while they exist, and the
// emergency exit removes whatever is still registered.
//
// Thread safety: every function may be called from any thread (not from a signal handler).

#include <memory>
#include <string>
#include <system_error>

namespace sonorive {

// Registers `path` for as long as it lives, and removes it when it goes: a file, or a folder of
// the program's own with everything in it. A folder found where a file was registered stays.
class RegisteredTemporary {
  public:
    enum Kind { File, Folder };
    explicit RegisteredTemporary(std::string path, Kind kind = File);
    ~RegisteredTemporary();
    RegisteredTemporary(const RegisteredTemporary&) = delete;
    RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;

    // Makes a new folder at `path`, readable only by the user, and registers it in one step, so
    // an exit can never fall between the two. Null, with `ec` set, when the folder cannot be made
    // (`file_exists` when something is already there: that is never taken over).
    static std::unique_ptr<RegisteredTemporary> create_folder(const std::string& path,
                                                              std::error_code& ec);

    const std::string& path() const { return path_; }

  private:
    struct Registered {};
    RegisteredTemporary(std::string path, Kind kind, Registered);

    std::string path_;
    Kind kind_ = File;
    unsigned long long id_ = 0;
};

// Removes everything registered now. For a program about to end at once: call it after the
// children have been ended, so that none is still writing into a temporary.
void remove_registered_temporaries() noexcept;

}  // namespace sonorive

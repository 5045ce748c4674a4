#pragma once

#include <memory>
#include <string>

#include "common/exit_cleanup.h"

namespace sonorive {

// A folder of our own in the system's temporary location, readable only by the user (it holds
// their audio), removed with everything in it when the object goes. Its name is the prefix and
// random letters; a name that exists is never shared. Throws Error when none can be made. It is
// registered, so an emergency exit removes it too.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return registered_->path(); }

  private:
    std::unique_ptr<RegisteredTemporary> registered_;
};

}  // namespace sonorive

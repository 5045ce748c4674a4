#pragma once

#include <string>

namespace sonorive {

// A folder of our own in the system's temporary location, readable only by the user (it holds
// their audio), removed with everything in it when the object goes. Its name is the prefix and
// random letters; a name that exists is never shared. Throws Error when none can be made.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace sonorive

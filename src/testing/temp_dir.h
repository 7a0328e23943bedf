// A fresh directory for tests that touch the disk, removed with everything in
// it at the end of the test.
#ifndef FITSFLOAT_TESTING_TEMP_DIR_H_
#define FITSFLOAT_TESTING_TEMP_DIR_H_

#include <string>

namespace fitsfloat {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Whole-file helpers; read returns "" for a missing file.
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_TEMP_DIR_H_

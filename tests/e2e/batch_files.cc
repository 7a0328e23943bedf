/*
 * Looks at directories, files and /proc as they stand at the moment of the call, and builds image
 * bytes in memory. A directory that cannot be opened gives the same answer as an empty one, an
 * empty map or zero, so a caller may poll for it before it exists. Contents are read whole as raw
 * bytes, so two runs can be compared with ==.
 */
#include "batch_files.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/fits_builder.h"

namespace fitsfloat {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> filesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") files[name] = readFile(directory + "/" + name);
    }
    ::closedir(listing);
  }
  return files;
}

int namesShownIn(const std::string& directory) {
  int names = 0;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(listing)) names += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(listing);
  }
  return names;
}

int runningInSession(pid_t session) {
  int running = 0;
  if (DIR* listing = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      // Processes are the entries named by digits alone; "self" or "meminfo" is passed over.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may end while it is looked at: its file then reads as
      // nothing.
      std::string stat(1024, '\0');
      std::FILE* file = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
      if (file == nullptr) continue;
      // Cut to the bytes read, so an empty read finds no ')' below and is skipped.
      stat.resize(std::fread(stat.data(), 1, stat.size(), file));
      std::fclose(file);
      // pid (comm) state ppid pgrp session ...: comm may hold spaces.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0, group = 0, sid = 0;
      // With "7 (a) b) S 1 7 7" the last ')' is the one before S, giving state S, parent 1, group
      // 7, session 7.
      if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &group, &sid) == 4 &&
          sid == session && state != 'Z' && state != 'X') {
        ++running;
      }
    }
    ::closedir(listing);
  }
  return running;
}

std::string image16(int width, int height, int seed) {
  std::vector<int16_t> samples(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The cast wraps: with seed 0, sample 1058 is 32798, stored as -32738, which BZERO 32768 turns
    // back into 30.
    samples[i] = static_cast<int16_t>(i * 31 + static_cast<size_t>(seed) * 7);
  }
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "2"),
                     valueCard("NAXIS1", std::to_string(width)),
                     valueCard("NAXIS2", std::to_string(height)), valueCard("BZERO", "32768")}) +
         paddedToBlock(bigEndian16(samples));
}

}  // namespace fitsfloat

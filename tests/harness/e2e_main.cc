// Entry point of the end-to-end tests. CTest runs every test as a process of its own; each
// process first moves into a private network namespace with only its loopback interface up,
// so the panel, the tools it runs and the test client see a firewall of their own and the
// host's table is never touched.
//
// Each process also gets a /tmp of its own. pam_wrapper, preloaded into the panel and so into
// every tool the panel runs, picks its configuration directory among 36 fixed names in /tmp
// and takes over those whose owner has died, without any locking: the panels and tools of
// parallel tests would otherwise race for those names (and a panel killed by a test leaves
// its name behind to be fought over). The project's own directories stay reachable when they
// lie under /tmp.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool under_tmp(const std::string& path) { return path.rfind("/tmp/", 0) == 0; }

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET) (the end-to-end tests must run as root)");
    return false;
  }
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "cannot bring up the loopback interface\n");
    return false;
  }
  return true;
}

bool enter_private_tmp() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("private mount namespace");
    return false;
  }
  std::vector<std::pair<std::string, int>> kept;
  for (const std::string path : {PROJECT_SOURCE_ROOT, PROJECT_BUILD_ROOT}) {
    if (!under_tmp(path)) continue;
    const int tree = ::open_tree(AT_FDCWD, path.c_str(), OPEN_TREE_CLONE | AT_RECURSIVE);
    if (tree < 0) {
      std::perror(("open_tree " + path).c_str());
      return false;
    }
    kept.emplace_back(path, tree);
  }
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    std::perror("mount tmpfs on /tmp");
    return false;
  }
  for (const auto& [path, tree] : kept) {
    std::filesystem::create_directories(path);
    if (::move_mount(tree, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      std::perror(("move_mount " + path).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!enter_private_network() || !enter_private_tmp()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

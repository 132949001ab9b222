// Entry point of the end-to-end tests. CTest runs every test as a process of its own; each
// process first moves into a private network namespace with only its loopback interface up,
// so the panel, the tools it runs and the test client see a firewall of their own and the
// host's table is never touched.

#include <sched.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET) (the end-to-end tests must run as root)");
    return 1;
  }
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "cannot bring up the loopback interface\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

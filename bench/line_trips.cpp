// How long a cache line takes to travel between two processors: two threads,
// each bound to one of them, hand a counter back and forth through one
// shared line, and half the time of a round trip is the one-way figure.
// Processors that share a last-level cache pass a line in a few dozen
// nanoseconds; across caches (another core complex, another socket) it takes
// several times that, and every line that one helper of a run writes and
// another reads pays it. In a virtual machine the figures show where the
// host has put the virtual processors now, which may change from one
// measurement to the next.
//
//   line_trips              the one-way time for every pair of the
//                           processors this process may run on, as a matrix
//   line_trips A B [N]      the pair A, B only, over N round trips
//                           (default 50,000)
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int default_trips = 50000;

alignas(64) std::atomic<int> baton{0};

bool bind_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Nanoseconds one way between processors a and b; negative when either
// cannot be bound to.
double one_way_ns(int a, int b, int trips) {
  baton.store(0);
  std::atomic<bool> bound{true};
  std::thread other([&] {
    if (!bind_to(b)) {
      bound = false;
      baton.store(-1);
      return;
    }
    for (int i = 0; i < trips; ++i) {
      while (baton.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      baton.store(2 * i + 2, std::memory_order_release);
    }
  });
  if (!bind_to(a)) {
    baton.store(-1);
    other.join();
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < trips && bound; ++i) {
    baton.store(2 * i + 1, std::memory_order_release);
    for (int seen; (seen = baton.load(std::memory_order_acquire)) != 2 * i + 2;)
      if (seen < 0) break;
  }
  const auto end = std::chrono::steady_clock::now();
  other.join();
  if (!bound) return -1;
  return std::chrono::duration<double, std::nano>(end - start).count() / trips / 2;
}

std::vector<int> allowed_processors() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 || argc == 4) {
    const int trips = argc == 4 ? std::atoi(argv[3]) : default_trips;
    const double ns = one_way_ns(std::atoi(argv[1]), std::atoi(argv[2]), trips > 0 ? trips : default_trips);
    if (ns < 0) {
      std::fprintf(stderr, "line_trips: cannot run on processor %s or %s\n", argv[1], argv[2]);
      return 1;
    }
    std::printf("%s-%s %.0f ns\n", argv[1], argv[2], ns);
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: line_trips [A B [N]]\n");
    return 2;
  }
  const std::vector<int> cpus = allowed_processors();
  std::printf("one-way ns  ");
  for (int b : cpus) std::printf("%5d", b);
  std::printf("\n");
  for (int a : cpus) {
    std::printf("%10d  ", a);
    for (int b : cpus) {
      if (a == b) std::printf("    -");
      else std::printf("%5.0f", one_way_ns(a, b, default_trips));
    }
    std::printf("\n");
  }
  return 0;
}

#pragma once

// Locking that the compiler checks: clang's thread-safety analysis (-Wthread-safety) reads these
// attributes; other compilers ignore them. std::mutex carries none in libstdc++, so a guarded
// member is guarded by a util::Mutex and locked with util::MutexLock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZELQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELQ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELQ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELQ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELQ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELQ_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZELQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZELQ_THREAD_ANNOTATION(assert_capability(x))

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the mutex is held where it cannot see so: an object that holds it
  // across calls to its methods. Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope; waits on a condition variable release it meanwhile.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For work that must not hold the mutex, within the scope.
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // The predicates run with the mutex held; the analysis cannot see that through the standard
  // library, so they are written as REQUIRES lambdas.
  template <class Predicate>
  void Wait(std::condition_variable& changed, Predicate done) {
    changed.wait(lock_, done);
  }
  template <class Predicate>
  bool WaitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline, Predicate done) {
    return changed.wait_until(lock_, deadline, done);
  }
  void WaitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline) {
    changed.wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace util

// The C locale for one thread: inside a guard that thread writes and reads
// numbers with '.', while the process's locale, and with it every other
// thread's numbers, stays comma-decimal; afterwards the thread has the
// locale it had, its own one too, and nested guards unwind in order.
#include <gtest/gtest.h>

#include <locale.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/locale_numbers.h"
#include "tests/support/comma_locale.h"

namespace {

std::string numbers() {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f", 1.5, std::strtod("2.25", nullptr));
  return text;
}

TEST(CLocaleGuard, OnlyTheGuardedThreadWritesPointDecimalsAndItsOwnLocaleComesBack) {
  kvf_test::CommaCLocale comma;
  if (comma.name().empty()) GTEST_SKIP() << "no comma-decimal locale can be had here";
  ASSERT_EQ(numbers(), "1,50 2,00");

  std::atomic<int> step{0};
  std::string other;
  {
    const KvfCLocaleGuard outer;
    EXPECT_EQ(numbers(), "1.50 2.25");
    // Another thread meanwhile has the process's locale.
    std::thread([&] { other = numbers(); }).join();
    EXPECT_EQ(other, "1,50 2,00");
    {
      const KvfCLocaleGuard inner;
      EXPECT_EQ(numbers(), "1.50 2.25");
    }
    EXPECT_EQ(numbers(), "1.50 2.25");
    EXPECT_EQ(std::string(setlocale(LC_NUMERIC, nullptr)), comma.name());
  }
  EXPECT_EQ(numbers(), "1,50 2,00");

  // A thread with a locale of its own gets that one back.
  std::thread([&] {
#if defined(KVF_SANITIZED)
    __lsan_disable();  // glibc keeps what it loaded for the locale (see comma_locale.h)
#endif
    locale_t own = newlocale(LC_ALL_MASK, comma.name().c_str(), static_cast<locale_t>(0));
#if defined(KVF_SANITIZED)
    __lsan_enable();
#endif
    ASSERT_NE(own, static_cast<locale_t>(0));
    const locale_t before = uselocale(own);
    {
      const KvfCLocaleGuard guard;
      other = numbers();
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), own);
    uselocale(before);
    freelocale(own);
    step = 1;
  }).join();
  EXPECT_EQ(other, "1.50 2.25");
  EXPECT_EQ(step.load(), 1);
}

}  // namespace

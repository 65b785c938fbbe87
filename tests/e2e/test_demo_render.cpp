// The demo: product/demo/demo.mid rendered through the built engine library
// with the render program, and the WAV file checked with numpy and scipy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"

using namespace e2e;
using kvf_test::quoted;

namespace {

std::string run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

}  // namespace

TEST(DemoRender, TheDemoSoundsWithoutNanOrClipping) {
  LibraryEnvironment environment;
  kvf_test::TempFolder folder;
  const std::string wav = folder / "demo.wav";
  int status = 0;
  const std::string render = std::string(KVF_BINARY_DIR) + "/tools/kvf_render";
  const std::string log = run(quoted(render) + " " + quoted(libraryPath()) + " " +
                                  quoted(productFolder() + "/demo/demo.mid") + " " + quoted(wav) +
                                  " 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;

  // An independent reader: rate, channels, and the level of the whole file.
  const std::string check =
      "import sys, numpy as np\n"
      "from scipy.io import wavfile\n"
      "rate, x = wavfile.read(sys.argv[1])\n"
      "x = x.astype(np.float64)\n"
      "finite = bool(np.all(np.isfinite(x)))\n"
      "peak = float(np.max(np.abs(x))) if finite else float('nan')\n"
      "rms = [float(np.sqrt(np.mean(x[:, c] ** 2))) for c in range(x.shape[1])]\n"
      "print(rate, x.shape[1], x.shape[0], int(finite), repr(peak), repr(rms[0]), repr(rms[1]))\n";
  const std::string script = folder.write("check.py", check);
  const std::string answer = run(std::string(KVF_PYTHON) + " " + quoted(script) + " " + quoted(wav), &status);
  ASSERT_EQ(status, 0) << answer;
  long rate = 0, channels = 0, frames = 0, finite = 0;
  double peak = 0, rmsLeft = 0, rmsRight = 0;
  ASSERT_EQ(std::sscanf(answer.c_str(), "%ld %ld %ld %ld %lf %lf %lf", &rate, &channels, &frames,
                        &finite, &peak, &rmsLeft, &rmsRight),
            7)
      << answer;
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_GT(frames, 44100);
  EXPECT_EQ(finite, 1);
  EXPECT_LE(peak, 1.0);  // the soft clipper never reaches full scale
  EXPECT_GT(rmsLeft, 0.005);
  EXPECT_GT(rmsRight, 0.005);
}

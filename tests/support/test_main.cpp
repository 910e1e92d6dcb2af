/*
 * Runs the tests with Windows' error boxes turned off, so that a crash cannot leave the run
 * waiting for a click.
 */
#include <windows.h>

#include <gmock/gmock.h>

#include "support/test_folder.h"

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  testing::InitGoogleMock(&argc, argv);
  vqsm::test::ProvideTestFolders();
  return RUN_ALL_TESTS();
}

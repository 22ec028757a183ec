// For tests only: drops the one logger so that a test can set up a new one
// in another working directory.
#pragma once

void log_release_for_tests();

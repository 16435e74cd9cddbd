// The walk's tests, run against a build of the walk with the curve library's VERIFY checks.
#include "curve_walk_test.cpp"

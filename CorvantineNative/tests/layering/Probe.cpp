// Compiled by the layering checks (layering.cmake) with PROBE_HEADER set to a header
// that its target may or may not see.
#include PROBE_HEADER

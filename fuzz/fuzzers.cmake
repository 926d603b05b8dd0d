# The libFuzzer targets, one source fuzz_<name>.cpp and one seed folder corpus/<name> each.
# Read by the sub-build that compiles them and by the main build that runs them as tests.
set(TSR_FUZZERS usage_lines ini mcp_request)

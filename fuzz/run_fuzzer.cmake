# Runs a libFuzzer target for a bounded time on a fresh copy of a seed corpus,
# so that the source tree is never written. Fails when the fuzzer reports a
# crash, a leak, a timeout or an out-of-memory input (any non-zero exit).
#   cmake -DFUZZER=<binary> -DCORPUS=<seed dir> -DRUN_DIR=<scratch dir> -DSECONDS=<n> [-DMAX_LEN=<bytes>] [-DFLAGS=<more>]
#         -P run_fuzzer.cmake
# MAX_LEN, the longest input tried, is by default one a map fits in.
if(NOT DEFINED MAX_LEN)
  set(MAX_LEN 2228224)
endif()
file(REMOVE_RECURSE ${RUN_DIR})
file(MAKE_DIRECTORY ${RUN_DIR})
file(COPY ${CORPUS}/ DESTINATION ${RUN_DIR}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${MAX_LEN} -print_final_stats=1 ${FLAGS}
          -artifact_prefix=${RUN_DIR}/ ${RUN_DIR}/corpus
  WORKING_DIRECTORY ${RUN_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB findings ${RUN_DIR}/crash-* ${RUN_DIR}/leak-* ${RUN_DIR}/timeout-* ${RUN_DIR}/oom-*)
  message(FATAL_ERROR "fuzzer exited with ${result}; findings: ${findings}")
endif()

# Build modes for finding memory and undefined-behaviour faults. Both are off in the shipped build.
#
#   KZ_SANITIZE=ON  AddressSanitizer + UndefinedBehaviorSanitizer over the whole tree; undefined
#                   behaviour aborts the process so a test that hits it fails. The window host
#                   (GTK/WebKit) is left out: WebKit under ASan is impractically slow and noisy.
#   KZ_FUZZ=ON      libFuzzer harnesses under fuzz/ (clang only). Implies KZ_SANITIZE so every
#                   crash the fuzzer provokes is reported where it happens; the libraries get
#                   coverage instrumentation without libFuzzer's main().
option(KZ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KZ_FUZZ "Build the libFuzzer harnesses (clang)" OFF)

if(KZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KZ_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ "
                        "-DCMAKE_C_COMPILER=clang)")
  endif()
  set(KZ_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(KZ_SANITIZE)
  set(KZ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
  add_compile_options(${KZ_SANITIZE_FLAGS})
  # Unoptimised with line tables only: reports still name file and line, and the tree builds in
  # half the time -O1 takes (the Beast and JSON templates dominate), which is what counts on a
  # two-core CI machine; the tests are bound by sockets and child processes, not by CPU.
  add_compile_options(-O0 $<IF:$<CXX_COMPILER_ID:Clang>,-gline-tables-only,-g1>)
  add_link_options(${KZ_SANITIZE_FLAGS})
endif()

if(KZ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

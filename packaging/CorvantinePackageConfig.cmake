# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE).

# The testing seams (test hosts, test certificate authority, --automation) must never
# reach users: only a build configured with CORVANTINE_TESTING=OFF (the release preset)
# is packaged.
if(CPACK_CORVANTINE_TESTING)
  message(FATAL_ERROR "此构建带有测试接口，不能打包；请用 release 预设（scripts/package.sh）。"
    " (this build carries the testing seams: package the release preset)")
endif()

# dpkg-shlibdeps through our wrapper, which leaves libobs out of Depends.
set(SHLIBDEPS_EXECUTABLE ${CPACK_CORVANTINE_SHLIBDEPS})

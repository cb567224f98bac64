# Fails when the page in DIST carries its test hooks: a packaged program must embed the page
# built by `npm run build:release`.
file(GLOB_RECURSE scripts "${DIST}/*.js")
foreach(script IN LISTS scripts)
  file(STRINGS "${script}" hits REGEX "__FENNLOW_E2E__" LIMIT_COUNT 1)
  if(hits)
    message(FATAL_ERROR "${script} holds the page's test hooks; build the page with `npm run build:release` for a Release build")
  endif()
endforeach()

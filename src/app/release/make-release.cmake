# Lays out the application folder, zips it and signs the zip.
# Called by the "release" target with -D variables:
#   STAGE     the folder to lay the release out in (emptied first)
#   PROGRAM AGENT SKILL MANIFEST   the files of the application folder
#   ARCHIVE   the zip to make; SIGNER the signing tool
# The signing key comes from the environment variable TALVORO_RELEASE_KEY (a
# path), given at release time; it is never part of the repository.
if(NOT DEFINED ENV{TALVORO_RELEASE_KEY} OR "$ENV{TALVORO_RELEASE_KEY}" STREQUAL "")
  message(FATAL_ERROR "Set TALVORO_RELEASE_KEY to the release signing key file "
                      "(make one with: talvoro-release-sign generate SECRET PUBLIC).")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/Talvoro")
file(COPY "${PROGRAM}" "${AGENT}" "${SKILL}" "${MANIFEST}" DESTINATION "${STAGE}/Talvoro"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The data files need no execute bit.
file(CHMOD "${STAGE}/Talvoro/tamblewick.skill" "${STAGE}/Talvoro/talvoro-app.json"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE "${ARCHIVE}" "${ARCHIVE}.minisig")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ARCHIVE}" --format=zip Talvoro
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "Could not make ${ARCHIVE}")
endif()
get_filename_component(name "${ARCHIVE}" NAME)
execute_process(COMMAND "${SIGNER}" sign "$ENV{TALVORO_RELEASE_KEY}" "${ARCHIVE}" "file:${name}"
                RESULT_VARIABLE signed)
if(NOT signed EQUAL 0)
  message(FATAL_ERROR "Could not sign ${ARCHIVE}")
endif()
message(STATUS "Release: ${ARCHIVE} and ${ARCHIVE}.minisig (publish both as assets of the release)")

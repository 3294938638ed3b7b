# Runs inside `cmake --install`: writes talvoro-app.json into the application
# folder and the desktop entry and icon into the user's data folder.
# Expects identifier, version, icon_source and desktop_template to be set.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(destdir "$ENV{DESTDIR}")

if(DEFINED ENV{TALVORO_DESKTOP_DATA_DIR} AND NOT "$ENV{TALVORO_DESKTOP_DATA_DIR}" STREQUAL "")
  set(data_dir "$ENV{TALVORO_DESKTOP_DATA_DIR}")
elseif(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(data_dir "$ENV{XDG_DATA_HOME}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(data_dir "$ENV{HOME}/.local/share")
else()
  message(FATAL_ERROR "Neither TALVORO_DESKTOP_DATA_DIR, XDG_DATA_HOME nor HOME is set: nowhere to put the desktop entry")
endif()

set(json "{\n  \"identifier\": \"${identifier}\",\n  \"version\": \"${version}\"\n}\n")
file(WRITE "${destdir}${prefix}/talvoro-app.json" "${json}")
message(STATUS "Installing: ${destdir}${prefix}/talvoro-app.json")

# The entry names the installed program, without DESTDIR (where it will run).
set(exec "${prefix}/talvoro")
file(READ "${desktop_template}" entry)
string(REPLACE "__TALVORO_EXEC__" "${exec}" entry "${entry}")
file(WRITE "${destdir}${data_dir}/applications/talvoro.desktop" "${entry}")
message(STATUS "Installing: ${destdir}${data_dir}/applications/talvoro.desktop")
file(INSTALL "${icon_source}" DESTINATION "${destdir}${data_dir}/icons/hicolor/scalable/apps"
     RENAME talvoro.svg)

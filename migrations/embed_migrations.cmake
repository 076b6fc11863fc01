# Writes OUTPUT, a C++ source holding every migration of NAMES (comma separated, in order) with the
# text of its up.sql and down.sql from SOURCE_DIR.
set(delimiter "quorvane_sql")
string(REPLACE "," ";" names "${NAMES}")
set(entries "")
foreach(name ${names})
  file(READ "${SOURCE_DIR}/${name}/up.sql" up)
  file(READ "${SOURCE_DIR}/${name}/down.sql" down)
  foreach(script up down)
    string(FIND "${${script}}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${name}/${script}.sql contains the embedding delimiter")
    endif()
  endforeach()
  string(APPEND entries
    "    {\"${name}\",\n     R\"${delimiter}(${up})${delimiter}\",\n     R\"${delimiter}(${down})${delimiter}\"},\n")
endforeach()
set(content "// Generated from the migrations folder at build time; do not edit.
#include \"migrations/embedded_migrations.hpp\"

namespace quorvane::migrations {
namespace {

constexpr EmbeddedMigration all[] = {
${entries}};

}  // namespace

std::span<const EmbeddedMigration> embedded_migrations() { return all; }

}  // namespace quorvane::migrations
")
# Rewrite only on change, so an unchanged script does not rebuild dependants.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")

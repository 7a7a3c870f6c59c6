// Builds a script file as `orx build` does: every setting to its default, then the file,
// with relative names in it taken from the given folder.
#pragma once

#include "image/names.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"

#include <string>

namespace orxtest {

inline orx::buildsummary buildscriptfile(orx::buildstate& bs, const std::string& scriptfile,
                                         const std::string& folder,
                                         const orx::buildhooks& hooks = orx::realbuildhooks()) {
    orx::setdefaults(bs);
    orx::ReadScriptFile(bs, scriptfile);
    orx::setbasefolder(folder);
    orx::buildsummary s = orx::runbuild(bs, hooks);
    orx::setbasefolder("");
    return s;
}

} // namespace orxtest

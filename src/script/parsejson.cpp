// Placeholder until the parser lands.
#include "script/parsejson.h"

namespace orx {

std::string parseresultjson(buildstate& bs, bool) {
    return "{\"framecount\":" + std::to_string(bs.framecount) + ",\"layers\":[]}";
}

} // namespace orx

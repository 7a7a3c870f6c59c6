// The parse result as JSON: the build values, then every layer with its keys and channel
// groups and their entry tables. The layout is described in docs/parse-json.md.
#include "script/parsejson.h"

#include "image/numbers.h"

#include <charconv>
#include <cmath>

namespace orx {

namespace {

// One flag serves for all nesting depths: open and key set it, and a value or a close clears it,
// because what encloses a finished item has at least that one item. Nothing checks the nesting, so
// callers must pair open with close and write a key before each value inside an object.
class tjson {
  public:
    std::string out;

    void raw(std::string_view s) { out += s; }
    // The comma goes out before the name, and fresh is set after the colon so that the value adds
    // none of its own: two fields in a row give "a":1,"b":2.
    void key(std::string_view k) {
        comma();
        quoted(k);
        out += ':';
        fresh = true;
    }
    void open(char c) {
        comma();
        out += c;
        fresh = true;
    }
    void close(char c) {
        out += c;
        // The closed array or object is itself an item of the level around it, so whatever follows
        // there needs a comma, even after an empty pair of brackets.
        fresh = false;
    }
    void integer(int64_t v) {
        comma();
        out += std::to_string(v);
    }
    // Singles go out in their own shortest form ("0.1", not the digits of the double).
    void real(float v) {
        comma();
        // JSON has no notation for infinity or NaN, so null keeps the output readable and the item
        // in its place.
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
        // The short text of the single is read back as a double: 0.1f becomes the double 0.1,
        // where widening it directly would give 0.10000000149.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        double d = 0;
        std::from_chars(buf, r.ptr, d);
        out += formatreal(d);
    }
    void string(std::string_view s) {
        comma();
        quoted(s);
    }
    void quoted(std::string_view s) {
        static const char hex[] = "0123456789abcdef";
        out += '"';
        for (char ch : s) {
            // Where char is signed, a byte from 0x80 up would be negative, pass the test below
            // 0x20 and index hex before its start.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch; // names on disk may hold any bytes: passed as they are
                }
            }
        }
        out += '"';
    }
    // The cast lets bytes, flags and enumerations share one path, so a flag appears as 0 or 1 and
    // not as true or false.
    template <typename T> void field(std::string_view k, T v) {
        key(k);
        integer(static_cast<int64_t>(v));
    }
    void fieldreal(std::string_view k, float v) {
        key(k);
        real(v);
    }
    template <typename A> void intarray(std::string_view k, const A& a) {
        key(k);
        open('[');
        for (auto v : a) integer(static_cast<int64_t>(v));
        close(']');
    }

  private:
    bool fresh = true; // nothing written yet at this level, so no comma before the next

    void comma() {
        if (!fresh) out += ',';
        fresh = false;
    }
};

// Each key becomes a triple of position, first and second. A track without keys still gets its
// name, with an empty array.
void keys(tjson& j, std::string_view name, const tsplinedval& track) {
    j.key(name);
    j.open('[');
    for (const splinekey& k : track.getkeys()) {
        j.open('[');
        j.real(k.position);
        j.real(k.first);
        j.real(k.second);
        j.close(']');
    }
    j.close(']');
}

void group(tjson& j, const channelrectype& g) {
    j.open('{');
    j.field("channel", g.channel);
    j.field("count", g.count);
    j.field("frames", g.frames);
    j.field("average", g.average);
    j.field("sourcechannel", g.sourcechannel);
    j.intarray("invert", g.invert);
    j.fieldreal("gamma", g.gamma);
    j.field("chromakey", g.chromakey);
    j.field("chromafirst", g.chromafirst);
    j.intarray("fillcolor", g.fillcolor);
    j.intarray("keycolor", g.keycolor);
    j.key("entries");
    j.open('[');
    for (const filerec& e : g.entries) {
        j.open('{');
        j.key("dir");
        j.string(e.dir);
        j.key("name");
        j.string(e.name);
        j.field("kind", e.kind);
        j.field("frame", e.frame);
        j.fieldreal("fade", e.fade);
        j.close('}');
    }
    j.close(']');
    j.close('}');
}

// Unlike keys, this leaves out the name as well when the track has no keys, so a reader must allow
// for its absence. Otherwise there is one pair for each frame from 0 to frames - 1.
void track(tjson& j, std::string_view name, const tsplinedval& t, int32_t frames) {
    if (t.getkeys().empty()) return;
    j.key(name);
    j.open('[');
    for (int32_t f = 0; f < frames; ++f) {
        float a = 0, b = 0;
        t.getpoint(f, a, b);
        j.open('[');
        j.real(a);
        j.real(b);
        j.close(']');
    }
    j.close(']');
}

} // namespace

std::string parseresultjson(buildstate& bs, bool tracks) {
    tjson j;
    j.open('{');
    j.field("framecount", bs.framecount);
    j.field("outputformat", bs.outputformat);
    j.fieldreal("timefactor", bs.timefactor);
    j.field("targetcount", bs.targetcount);
    j.field("sortascending", bs.sortascending);
    j.field("expandpalette", bs.expandpalette);
    j.key("layers");
    j.open('[');
    // layerindex is the last layer, not a count, hence the <=; the second test keeps i inside the
    // table. Empty slots are skipped, so a layer's place in the array can be lower than its index.
    for (int i = 0; i <= bs.scene.layerindex && i < maxlayers; ++i) {
        if (!bs.scene.layers[static_cast<size_t>(i)]) continue;
        const layertype& l = bs.layer(i);
        j.open('{');
        j.field("frames", l.frames);
        j.field("period", l.period);
        j.field("pingpong", l.pingpong);
        j.field("halign", l.halign);
        j.field("valign", l.valign);
        j.field("pastemode", l.pastemode);
        j.field("scalemode", l.scalemode);
        j.intarray("croprect", l.croprect);
        j.intarray("cliprect", l.cliprect);
        keys(j, "location", l.location);
        keys(j, "rotation", l.rotation);
        keys(j, "scale", l.scale);
        j.key("groups");
        j.open('[');
        // lastgroup is an index too, so a value of 0 still writes one group.
        for (int g = 0; g <= l.lastgroup && g < maxchannelgroups; ++g)
            group(j, l.channels[static_cast<size_t>(g)]);
        j.close(']');
        // When asked for, the object is written for each layer listed, and is empty if none of the
        // three tracks has keys.
        if (tracks) {
            j.key("tracks");
            j.open('{');
            track(j, "location", l.location, bs.framecount);
            track(j, "rotation", l.rotation, bs.framecount);
            track(j, "scale", l.scale, bs.framecount);
            j.close('}');
        }
        j.close('}');
    }
    j.close(']');
    j.close('}');
    return j.out;
}

} // namespace orx

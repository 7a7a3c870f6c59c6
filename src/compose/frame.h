// What composing a frame reads besides the scene (the output settings it needs) and what it
// changes (the frame context): a frame touches nothing else, so every frame context may be
// given frames of its own.
#pragma once

#include "anim/readers.h"
#include "formats/png.h"
#include "image/picture.h"
#include "image/picturecache.h"
#include "image/picturepool.h"
#include "scene/scene.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace orx {

struct framesettings {
    // The output size. For a still sequence in automatic size (followpicture), the size the
    // frame starts from: the frame before's, or the build's for the first frame.
    int32_t width = 0;
    int32_t height = 0;
    uint8_t outputcolor = CMAP;
    bool expandpalette = true;
    // Each frame takes the size of its bottom layer's first picture (a picture that cannot
    // be read fixes none and the frame keeps the size it starts from).
    bool followpicture = false;
};

struct framecontext;

// Reads one entry into an EMPTY picture. A frame context holds one per picture kind; the
// entries for files open the file themselves, so a reader may be swapped for one that
// makes its picture in memory.
using readerfn = std::function<void(framecontext& ctx, const filerec& e, picturerec& pic)>;
constexpr size_t readerkinds = 23;
using readertable = std::array<readerfn, readerkinds>;

// The file readers, by picture kind (compose/acquire.cpp).
readertable filereaders();

struct framecontext {
    framecontext();
    ~framecontext();
    framecontext(const framecontext&) = delete;
    framecontext& operator=(const framecontext&) = delete;

    // The frame composed last (EMPTY once given back to the pool) and its size.
    picturerec workpicture;
    std::array<int32_t, 2> size{0, 0};
    // Set by the composition when the frame's size came from its bottom picture alone, so
    // that the size it started from changed nothing of it (a still sequence of automatic
    // size); left false when the start size may have shaped the frame.
    bool sizefixed = false;
    // Scratch pictures of the layer being composed and of its channel group being fetched.
    picturerec layerpicture;
    picturerec grouppicture;
    // Blocks of the pictures a frame has finished with, for the next frame's pictures.
    picturepool pool;
    // The last pictures read from the input files, so an unchanged input is decoded once.
    picturecache pictures;
    // The cache of the build when frames are composed side by side in contexts of their
    // own, so that a picture every frame shows is read once for all of them; null: pictures.
    picturecache* sharedpictures = nullptr;
    picturecache& cache() { return sharedpictures ? *sharedpictures : pictures; }
    // The FLIC and AVI files the frames read from.
    animreaders readers;
    // The PNG coder's buffers, kept from one picture read or written in this context to the
    // next, so that pictures of one size reuse them.
    pngscratch png;
    // The readers by picture kind; an empty slot reads nothing and leaves the picture EMPTY.
    readertable kindreaders = filereaders();
    // Set by whoever may stop the build (the window's Exit); null when nothing can.
    const std::atomic<uint8_t>* stop = nullptr;
    // For every entry of a group that holds fades, the nearest picture entries before and
    // after it, wrapping round the table (-1 when the group holds none); made when the
    // group's first fade is fetched.
    std::map<const channelrectype*, std::vector<std::array<int32_t, 2>>> neighbours;

    // Forgets what was worked out of one scene, before another replaces it.
    void forgetscene();
};

} // namespace orx

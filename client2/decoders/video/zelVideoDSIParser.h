#pragma once

#include "runtime/zelTypes.h"

// Reads the few facts the pipeline needs from an MPEG-4 visual decoder-specific information
// before any visual decoder exists: the picture size (to size the visual stage's output and its
// picture header) and whether the video object layer uses tools beyond version 1 (to choose
// between the simple and the advanced simple decoder). It reads the visual object sequence,
// visual object and video object layer headers up to video_object_layer_height and no further.
//
// Every parse starts from a cleared record, so a failed probe leaves width, height and
// versionNotOne at what the headers had set before the failure (0 when nothing was read): the
// video element then picks the simple decoder, which refuses what it cannot read.
class zelVideoDSIParser {
public:
    // 0 when the headers parse (and when size is 0: nothing to read); 1 when they do not,
    // including when the data ends before the layer's size.
    int parse(const zelUInt8* data, zelUInt32 size);
    void getSize(zelUInt32& width, zelUInt32& height) const {
        width = this->width;
        height = this->height;
    }
    // The decoded-picture header (planar YUV 4:2:0) for the stored size, 32 bytes.
    void writePictureHeader(zelUInt8* destination) const;

    zelUInt32 width = 0;
    zelUInt32 height = 0;
    // 1 when video_object_layer_verid is not 1.
    zelUInt32 versionNotOne = 0;
};

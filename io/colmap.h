// COLMAP sparse models (a folder with cameras.txt and images.txt, or cameras.bin and
// images.bin): the fundamental matrix between two of its images.
//
// cameras.txt: "CAMERA_ID MODEL WIDTH HEIGHT PARAMS[]" per line; images.txt: two lines per
// image, "IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME" and the POINTS2D line, which is
// skipped unread however long it is; "#" lines and empty lines before an image line are
// skipped. cameras.bin: uint64 count, then int32 camera_id, int32 model_id, uint64 width,
// uint64 height, double params[n(model)]; images.bin: uint64 count, then uint32 image_id,
// double qw qx qy qz tx ty tz, uint32 camera_id, NUL-terminated name, uint64 num_points2D and
// 24 bytes per point, seeked past. All little endian. Both forms are read streaming, keeping
// only the two images asked for, so memory is bounded whatever the model's size. Each part is
// read in the form it is there in (cameras.txt with images.bin is a model too); when both
// forms of a part are present the binary one is read, as COLMAP does, with a note.
//
// The poses are world to camera (x = R(q) X + t); F = K2^-T [T]x R K1^-1 with the relative
// pose R = R2 R1^T, T = t2 - R t1, then moved from COLMAP's pixel origin (the centre of the
// top-left pixel is (0.5, 0.5)) to ours (0, 0). Each camera's parameters give its lens
// (lens_from_colmap): F then relates the undistorted frames.
#pragma once

#include <string>

#include "io/matrix_source.h"

namespace zembrok {

// The images are found by the base names of image1 and image2 (after the last '/'); when no
// image of the model has that base name, by the name without its extension ("left.pgm" finds
// "left.jpg", with a note); several candidates are told apart by the folders that end the
// names. ok with F, form ("COLMAP text model", "COLMAP binary model"), conversion and notes;
// otherwise found, a phrase that reads after "found ". Names through printable().
MatrixFromFile matrix_from_colmap(const std::string& folder, const std::string& image1,
                                  const std::string& image2);
// Recognises every folder.
extern const MatrixForm COLMAP_MATRIX_FORM;

// The file a part of a model ("cameras", "images", "points3D") is read from: "cameras.bin"
// when it is in the folder, else "cameras.txt"; empty when neither is.
std::string colmap_part(const std::string& folder, const char* part);
// "note: sparse/0 holds cameras and images both as .bin and as .txt: the .bin files are read,
// the .txt ones are ignored"; empty when no part is there in both forms.
std::string colmap_forms_note(const std::string& folder);

}  // namespace zembrok

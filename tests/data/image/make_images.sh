#!/usr/bin/env bash
# Makes the images of this folder that are not copies of the shared fixture set: JPEGs of odd
# sizes and a 320x240 one with cjpeg (libjpeg-turbo) from ffmpeg frames, and the 2x1 grey PNG
# with ImageMagick. Run inside tests/data/image.
set -euo pipefail
frame() { # size source
    ffmpeg -y -hide_banner -loglevel error -f lavfi -i "$2=size=$1" -frames:v 1 -f image2pipe -c:v ppm -
}
frame 320x240 testsrc2 | cjpeg -quality 85 > jpeg_320x240.jpg
frame 66x34 testsrc2 | convert ppm:- -resize 33x17! ppm:- | cjpeg -quality 90 -sample 2x2 > jpeg_odd_33x17_420.jpg
frame 2x2 testsrc | convert ppm:- -crop 1x1+0+0 ppm:- | cjpeg -quality 90 > jpeg_odd_1x1.jpg
frame 17x9 mandelbrot | cjpeg -grayscale -quality 90 > jpeg_odd_17x9_grey.jpg
frame 35x21 smptebars | cjpeg -progressive -quality 80 -sample 2x1 > jpeg_odd_35x21_progressive.jpg
printf 'P5\n2 1\n255\n\x0a\x14' | convert pgm:- -strip -define png:color-type=0 -define png:bit-depth=8 png_grey_2x1.png
convert -size 8x8 xc:orange -colorspace CMYK jpeg_cmyk_8x8.jpg

#!/bin/sh
# Draws the launcher banner (280 x 128, transparent): a receding tunnel of rounded frames
# over a soft glow. Shapes and gradients only. The PNG is committed; rerun to change it:
#   sh player/banner/make-banner.sh player/banner/launcher_banner.png
set -eu
out=$1
W=280; H=128; cx=140; cy=64
draw=""
# Frames of a receding tunnel: each one smaller, dimmer and closer to the vanishing point.
i=0
for s in 1.00 0.78 0.61 0.48 0.38 0.30 0.24 0.19; do
  hw=$(awk "BEGIN{printf \"%d\", 132*$s}")
  hh=$(awk "BEGIN{printf \"%d\", 58*$s}")
  a=$(awk "BEGIN{printf \"%.2f\", 1.0-$i*0.11}")
  r=$(awk "BEGIN{printf \"%d\", 10*$s+2}")
  draw="$draw stroke rgba(224,240,240,$a) fill none stroke-width 1.5 roundrectangle $((cx-hw)),$((cy-hh)) $((cx+hw)),$((cy+hh)) $r,$r"
  i=$((i+1))
done
# Rails from the corners to the vanishing point.
for c in "8,6" "272,6" "8,122" "272,122"; do
  draw="$draw stroke rgba(112,120,128,0.55) stroke-width 1 line $c $cx,$cy"
done
convert -size ${W}x${H} xc:none \
  \( -size ${W}x${H} -define gradient:radii=130,60 radial-gradient:'rgba(120,200,220,0.55)'-'rgba(6,6,11,0)' \) -composite \
  -draw "$draw" \
  \( -size 1x140 gradient:none-'rgba(255,255,255,0.95)' -rotate -90 \
     \( +clone -flop \) +append -resize 260x1! \) -gravity center -composite \
  -fill 'rgba(255,255,255,0.9)' -stroke none -draw "circle $cx,$cy $((cx+3)),$cy" \
  -strip PNG32:"$out"

#!/usr/bin/env bash
# Makes the demo pet's pack from the page's own cat pictures: a sprite strip for every
# action the page names (named by its MD5 digest), speech lines for some of them and
# the manifest. Writes OUT/manifest.json and OUT/files/*.
#   bash scripts/demo-pack.sh OUT
set -euo pipefail
out=${1:?usage: demo-pack.sh OUT}
assets="$(cd "$(dirname "$0")/.." && pwd)/frontend/public/assets"
frame=192
rm -rf "$out"
mkdir -p "$out/files" "$out/frames"

# The three poses at frame size, and a few variations of them.
for pose in sitting waving sleeping; do
  convert "$assets/cat-$pose.png" -resize ${frame}x${frame} PNG32:"$out/frames/$pose.png"
done
shifted() { # pose dy name: the pose moved up by dy pixels
  convert "$out/frames/$1.png" -background none -gravity north -splice 0x0 -page +0-"$2" \
    -flatten -extent ${frame}x${frame} PNG32:"$out/frames/$3.png"
}
shifted sitting 8 sitting-up
shifted sitting 28 sitting-high
shifted waving 8 waving-up
shifted sleeping 4 sleeping-up
convert "$out/frames/sitting.png" -distort SRT 8 PNG32:"$out/frames/sitting-tilt.png"
convert "$out/frames/waving.png" -distort SRT -10 PNG32:"$out/frames/waving-tilt.png"
convert "$out/frames/sitting.png" -modulate 100,55 PNG32:"$out/frames/sitting-grey.png"

# action: frames (poses in order), frame time, loop, speech lines ("" for none).
actions=(
  "idle|sitting sitting sitting-up sitting|240|true|今天也要开心哦！;我在这儿陪着你。"
  "waiting|sitting waving sitting waving|260|true|"
  "walk_right|sitting sitting-up sitting sitting-up|150|true|出发散步啦！"
  "walk_left|sitting sitting-up sitting sitting-up|150|true|"
  "walk|sitting sitting-up sitting sitting-up|150|true|"
  "sleep|sleeping sleeping-up sleeping sleeping-up|500|true|呼……呼……"
  "picked_up|waving-tilt waving-up waving-tilt waving-up|160|true|放我下来嘛！"
  "happy|waving waving-up waving waving-up|160|false|好开心！"
  "greet|waving sitting waving sitting|200|false|你好呀！"
  "wave|waving sitting waving sitting|200|true|"
  "jump|sitting sitting-up sitting-high sitting-up|120|false|"
  "sad|sitting-grey sitting-grey sitting-grey sitting-grey|300|false|有点难过……"
  "typing|sitting sitting-tilt sitting sitting-tilt|120|true|"
  "play|sitting-tilt waving-tilt sitting-tilt waving-tilt|160|true|"
  "eat|sitting sitting-up sitting sitting-up|200|false|"
  "touch_head|waving-up waving waving-up waving|180|false|摸摸头，好舒服。"
  "attack|waving-tilt sitting-tilt waving-tilt sitting-tilt|110|false|"
  "petted|waving waving-up waving waving-up|160|false|嘿嘿，再摸一下。"
  "poked|sitting-tilt sitting sitting-tilt sitting|140|false|哎呀，被戳到了！"
)

entries=()
for row in "${actions[@]}"; do
  IFS='|' read -r name poses ms loop lines <<<"$row"
  paths=()
  for pose in $poses; do paths+=("$out/frames/$pose.png"); done
  strip="$out/$name.png"
  convert "${paths[@]}" +append +repage PNG32:"$strip"
  digest=$(md5sum "$strip" | cut -d' ' -f1)
  file="${name}_strip_md5_${digest}.png"
  mv "$strip" "$out/files/$file"
  count=$(wc -w <<<"$poses")
  entry="\"$name\":{\"file\":\"$file\",\"frameCount\":$count,\"frameWidth\":$frame,\"frameHeight\":$frame,\"frameDurationMs\":$ms,\"loop\":$loop"
  if [ -n "$lines" ]; then
    speech="$name.jsonl"
    : >"$out/files/$speech"
    IFS=';' read -ra texts <<<"$lines"
    for text in "${texts[@]}"; do printf '{"text":"%s","weight":1}\n' "$text" >>"$out/files/$speech"; done
    entry+=",\"speechFile\":\"$speech\",\"speechTriggerProbability\":0.6,\"speechCooldownMs\":4000"
  fi
  entries+=("$entry}")
done
rm -rf "$out/frames"

joined=$(IFS=','; echo "${entries[*]}")
printf '{"format":"zanther-pet-sprite-multi-v1","assetVersion":4,"name":"小橘","defaultAction":"idle","scale":1.0,"actions":{%s}}\n' \
  "$joined" >"$out/manifest.json"

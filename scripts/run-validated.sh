#!/usr/bin/env bash
# Runs a test program with the Khronos validation layer and fails when the layer reports
# any error, even if every test passed.
# Usage: run-validated.sh [--sync] PROGRAM [ARGS...]
#   --sync  also synchronisation validation (within and between submissions), and fail on
#           warnings and performance warnings too, not only on errors
set -euo pipefail
sync=0
if [ "${1:-}" = "--sync" ]; then
  sync=1
  shift
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The layer release on Debian 12 predates VK_KHR_maintenance8 and flags its feature record
# as unknown; that message is filtered. For the same reason it reports copies between depth
# and colour images (srcImage-01548: formats not size-compatible, srcImage-01551: aspects
# differ), which maintenance8 allows on this device; those two are filtered as well.
filter=VUID-VkDeviceCreateInfo-pNext-pNext,VUID-vkCmdCopyImage-srcImage-01548,VUID-vkCmdCopyImage-srcImage-01551
report=error
enables=
if [ "$sync" = 1 ]; then
  report=error,warn,perf
  # With warnings on, the same release also warns once per device that it does not know
  # VK_KHR_maintenance8 (message 0x79de34d4, under the catch-all VUID_Undefined).
  filter="$filter,0x79de34d4"
  enables=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT,VALIDATION_CHECK_ENABLE_SYNCHRONIZATION_VALIDATION_QUEUE_SUBMIT
fi
cat > "$work/vk_layer_settings.txt" <<SETTINGS
khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG
khronos_validation.log_filename = $work/validation.log
khronos_validation.report_flags = $report
khronos_validation.message_id_filter = $filter
SETTINGS
if [ -n "$enables" ]; then
  echo "khronos_validation.enables = $enables" >> "$work/vk_layer_settings.txt"
  # The layer stops repeating a message id after ten reports by default. The false reports
  # dropped below share their ids with real ones and would use that allowance up, hiding
  # every later report of the same kind: all of them are logged.
  echo "khronos_validation.enable_message_limit = false" >> "$work/vk_layer_settings.txt"
fi
export VK_LAYER_SETTINGS_PATH="$work/vk_layer_settings.txt"
export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
if [ ! -f /usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json ]; then
  echo "run-validated: the Khronos validation layer is not installed" >&2
  exit 1
fi
status=0
"$@" || status=$?
if [ "$sync" = 1 ] && [ -s "$work/validation.log" ]; then
  # Every shader resource of this engine is an element of the bindless table's descriptor
  # arrays, and every image sits in them: all sampled images (2D and 3D) at binding 0, all
  # storage images at binding 1. The synchronisation checks of this release take each dispatch
  # or draw to touch every element of every array it could index (later releases skip
  # descriptor arrays for that reason): a sampled read of every image and a storage write of
  # every storage-capable one, whatever the shader reads. Such accesses are false, and so are
  # the hazards reported against them. Three filters drop them; what each can hide as well:
  # A. Hazards of a shader's own descriptor accesses (the message names the descriptor type):
  #    also every real hazard whose later access is a shader's (a dispatch or draw that reads
  #    or writes an image before an earlier write to it is ordered). The render graph's
  #    barriers between declared uses are checked against the device's ordering rules by the
  #    render-graph tests (generated plans, and the renderer's and post effects' own plans).
  # B. Submit-time hazards recorded from shader accesses: also a real hazard between
  #    submissions whose later access is a shader's; the same tests cover the graph's
  #    first-use barriers, which wait for all earlier work.
  # C. Hazards of a layout transition of one of the render graph's pooled images
  #    ("RenderGraph::ResourcePool image") against an earlier shader access: the layer charges
  #    the image with every dispatch since its last barrier, also those of passes that never
  #    use it. E.g. bloom's "Upsample 0" moves "mip4" to GENERAL after "Downsample 4", which
  #    samples "mip4" and writes only "mip5", and is reported as a write after that pass's
  #    storage write of "mip4". It can also hide a real missing or too narrow barrier of the
  #    graph before such a transition; the graph's ordering tests cover those. Transitions of
  #    every other image (the renderer's aerial-perspective volume, particle voxel grids, the
  #    player's and the post-effect chain's images, hand barriers anywhere) are reported.
  # Hazards of copies, clears, attachments, buffers and of transitions after them are reported.
  awk '
    function flush() {
      if (message != "" && message !~ /VK_DESCRIPTOR_TYPE_/ &&
          !(message ~ /vkQueueSubmit: Hazard/ && message ~ /recorded_usage: SYNC_[A-Z_]*_SHADER_/) &&
          !(message ~ /(\(|recorded_)usage: SYNC_IMAGE_LAYOUT_TRANSITION/ && message ~ /prior_usage: SYNC_[A-Z_]*_SHADER_SHADER_/ &&
            message ~ /RenderGraph::ResourcePool image/))
        printf "%s", message
      message = ""
    }
    /^[^ \t]/ { flush() }
    { message = message $0 "\n" }
    END { flush() }' "$work/validation.log" > "$work/kept.log"
  mv "$work/kept.log" "$work/validation.log"
fi
if [ -s "$work/validation.log" ]; then
  echo "run-validated: the validation layer reported errors:" >&2
  head -c 20000 "$work/validation.log" >&2
  exit 1
fi
exit $status

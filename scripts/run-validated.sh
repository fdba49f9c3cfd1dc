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
  # every storage-capable one, whatever the shader reads. Such accesses are false, and so is
  # every hazard reported against them, which are the messages dropped here:
  # - hazards of a shader's own descriptor accesses, and the submit-time hazards recorded from
  #   them;
  # - hazards of a layout transition (recorded by a barrier, in this submission or checked at
  #   submit time) against an earlier shader access: the layer charges the image with every
  #   dispatch since its last barrier, also those of passes that never use it. E.g. bloom's
  #   "Upsample 0" moves "mip4" to GENERAL after "Downsample 4", which samples "mip4" and
  #   writes only "mip5", and is reported as a write after that pass's storage write of
  #   "mip4"; the report goes when "Downsample 4" records no dispatch. The shader accesses a
  #   pass really makes are the images whose slots it hands its shader, which the render graph
  #   allows only for the images the pass declares, and the barriers the graph places between
  #   declared uses are checked against the device's ordering rules by the render-graph tests.
  #   The images transitioned by hand from shader stages narrower than all commands are
  #   ordered the same way: the aerial-perspective volume is written by its own pass only
  #   (ended by a barrier from those writes) and read by the fast composite only, both
  #   compute, so the barrier from compute before its next writes orders both; a particle
  #   system's voxel grid is written by the flip pass only, ended by the emission barrier
  #   from compute writes, and moved back to GENERAL from compute and the drawing stages.
  # Hazards of copies, clears, attachments and of transitions after them are still reported.
  awk '
    function flush() {
      if (message != "" && message !~ /VK_DESCRIPTOR_TYPE_/ &&
          !(message ~ /vkQueueSubmit: Hazard/ && message ~ /recorded_usage: SYNC_[A-Z_]*_SHADER_/) &&
          !(message ~ /(\(|recorded_)usage: SYNC_IMAGE_LAYOUT_TRANSITION/ && message ~ /prior_usage: SYNC_[A-Z_]*_SHADER_SHADER_/))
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

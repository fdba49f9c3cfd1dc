# Zips the data tree and appends it to a stripped copy of the linked player: the standalone
# executable. Its debug information stays beside it as OUT.debug, named by a debug link in
# the standalone so that debuggers and crash reports find it.
# cmake -DEXE=... -DDATA_DIR=... -DZIP=... -DOBJCOPY=... -DOUT=... -P Pack.cmake
cmake_minimum_required(VERSION 3.25)
set(archive ${OUT}.zip)
file(REMOVE ${archive})
execute_process(COMMAND ${ZIP} -q -r -X -D ${archive} .
                WORKING_DIRECTORY ${DATA_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${DATA_DIR} failed")
endif()

# The debug information alone, then the program without it, linked to it by name and CRC.
set(debug_file ${OUT}.debug)
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${EXE} ${debug_file} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "extracting the debug information of ${EXE} failed")
endif()
execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${EXE} ${OUT}.tmp
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "stripping ${EXE} failed")
endif()

# Append in binary. Nothing may strip the standalone afterwards: that would cut the archive.
execute_process(COMMAND sh -c "cat \"$1\" >> \"$2\"" sh ${archive} ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appending the archive to ${OUT} failed")
endif()
file(CHMOD ${OUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUT}.tmp ${OUT})

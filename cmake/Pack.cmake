# Zips the data tree and appends it to the linked player: the standalone executable.
# cmake -DEXE=... -DDATA_DIR=... -DZIP=... -DOUT=... -P Pack.cmake
cmake_minimum_required(VERSION 3.25)
set(archive ${OUT}.zip)
file(REMOVE ${archive})
execute_process(COMMAND ${ZIP} -q -r -X -D ${archive} .
                WORKING_DIRECTORY ${DATA_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${DATA_DIR} failed")
endif()
# Concatenate in binary: copy the executable, then append the archive.
file(COPY_FILE ${EXE} ${OUT}.tmp)
execute_process(COMMAND sh -c "cat \"$1\" >> \"$2\"" sh ${archive} ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appending the archive to ${OUT} failed")
endif()
file(CHMOD ${OUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUT}.tmp ${OUT})

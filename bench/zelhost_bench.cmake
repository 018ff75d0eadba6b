# Plays scenarios through the built zelhost.
target_compile_definitions(${ZEL_BENCH_TARGET} PRIVATE ZELHOST_PATH="$<TARGET_FILE:zelhost>")
add_dependencies(${ZEL_BENCH_TARGET} zelhost zel)

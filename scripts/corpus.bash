# Sourced by the scripts that read the corpus, so that its place is decided
# by the build's KERV_CORPUS_DIR cache setting (CMakeLists.txt) and nowhere
# else.
#
# kerv_corpus BUILD_DIR [SETTING]: the directory that the build in BUILD_DIR
# was configured with for SETTING (KERV_CORPUS_DIR by default, or
# KERV_CORPUS_REAL_DIR). An environment variable of the same name wins; with
# neither, nothing is printed and the status is 1.
kerv_corpus() {
    local build=$1 setting=${2:-KERV_CORPUS_DIR} dir
    dir=${!setting:-}
    if [[ -z $dir && -f $build/CMakeCache.txt ]]; then
        dir=$(sed -n "s/^$setting:[A-Z]*=//p" "$build/CMakeCache.txt")
    fi
    [[ -n $dir ]] || return 1
    echo "$dir"
}

# kerv_max_input_size: the format's limit, read from the C header, where it
# is defined; corpus files of this size or more are refused by the programs.
kerv_max_input_size() {
    sed -n 's/^#define KERV_MAX_INPUT_SIZE \([0-9]*\)u$/\1/p' \
        "$(dirname "${BASH_SOURCE[0]}")/../include/kerv/kerv.h"
}

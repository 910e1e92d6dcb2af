# The layer rule. A file of src/ includes only from its own layer and from the more basic ones;
# include/, standins/ and examples/ include nothing from src/ or tests/.
# Run from the root, with the sources' relative paths as arguments.

BEGIN {
  add_layer("base", "host/util host/settings host/crash")
  add_layer("vocabulary", "scanner/model records/hive records/client activitylog memscan")
  add_layer("object access", "objectio")
  add_layer("engines", "engines")
  add_layer("reputation", "records/reputation records/upstream")
  add_layer("scanning", "scanner")
  add_layer("boundary", "host")
}

function add_layer(name, folders,    list, i) {
  layer_name[++layers] = name
  for (i = split(folders, list, " "); i > 0; i--) layer_of_folder[list[i]] = layers
}

# The layer of the nearest listed folder above a path that is relative to src/, or 0.
function layer_of(path) {
  while (sub(/\/[^\/]*$/, "", path)) {
    if (path in layer_of_folder) return layer_of_folder[path]
  }
  return 0
}

function exists(path,    line, found) {
  found = (getline line < path) >= 0
  close(path)
  return found
}

function complain(text) {
  print FILENAME ":" FNR ": error: " text
  failed = 1
}

FNR == 1 {
  in_library = FILENAME ~ /^src\//
  outside = FILENAME ~ /^(include|standins|examples)\//
  own = layer_of(substr(FILENAME, length("src/") + 1))
  if (in_library && !own) complain("this folder belongs to no layer")
}

(in_library || outside) && /^[ \t]*#[ \t]*include[ \t]*["<]/ {
  split($0, parts, /["<>]/)
  header = parts[2]
  if (header ~ /(^|\/)\.\.\//) {
    complain("include by the path from the include folder, without '..'")
  } else if (outside && (exists("src/" header) || exists("tests/" header))) {
    complain(header " is private; build on include/ alone")
  } else if (in_library && layer_of(header) > own) {
    complain("the " layer_name[own] " layer may not include " header \
             " of the " layer_name[layer_of(header)] " layer")
  }
}

END { exit failed }

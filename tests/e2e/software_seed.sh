# Seeds the emulated package manager under a platform root for the software
# parts: a code-signing authority in the root's trust folder, and one
# catalogue version of an app with its manifest and a signed stand-in
# installer (a shell script that records its run and moves the installed
# version on), plus the app's installed entry at the older version.
# Usage: seed_software_app ROOT INSTALLED_DIR ID NAME SIGNER SCOPE OLD NEW MARK
#   INSTALLED_DIR  where the installed entry lives (the machine's or the
#                  person's "package_manager/installed")
#   SCOPE          "user" or "machine"
#   MARK           a file the stand-in installer writes its arguments to
seed_software_authority() {
  local root=$1 keys=$1/../software-seed-keys
  mkdir -p "$keys" "$root/trust/code-signing"
  if [ ! -f "$keys/ca.pem" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$keys/ca.key" \
      -out "$keys/ca.pem" -days 2 -subj "/CN=Software Seed Root" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  fi
  cp "$keys/ca.pem" "$root/trust/code-signing/software-seed.pem"
}

seed_software_sign() {
  local root=$1 file=$2 signer=$3 keys=$1/../software-seed-keys
  # A "+" in a subject separates names: it is escaped.
  local name
  name=$(printf '%s' "$signer" | tr -c 'A-Za-z0-9' '_')
  if [ ! -f "$keys/$name.pem" ]; then
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$keys/$name.key" \
      -out "$keys/$name.csr" -subj "/CN=${signer//+/\\+}" 2>/dev/null
    printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' > "$keys/$name.ext"
    openssl x509 -req -in "$keys/$name.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
      -out "$keys/$name.pem" -days 2 -extfile "$keys/$name.ext" 2>/dev/null
  fi
  openssl cms -sign -binary -in "$file" -signer "$keys/$name.pem" -inkey "$keys/$name.key" \
    -outform DER -out "$file.p7s"
}

seed_software_app() {
  local root=$1 installed=$2 id=$3 name=$4 signer=$5 scope=$6 old=$7 new=$8 mark=$9
  local pm="$root/package_manager" file
  file=$(printf '%s' "$id" | tr -c 'A-Za-z0-9.' '_')
  local version="$pm/catalog/$id/$new"
  mkdir -p "$version" "$installed"
  seed_software_authority "$root"
  local entry_old entry_new
  entry_old=$(printf '{"id":"%s","name":"%s","publisher":"%s","version":"%s","scope":"%s","location":"","installer_type":"nullsoft","product_codes":[]}' \
    "$id" "$name" "$signer" "$old" "$scope")
  entry_new=$(printf '{"id":"%s","name":"%s","publisher":"%s","version":"%s","scope":"%s","location":"","installer_type":"nullsoft","product_codes":[]}' \
    "$id" "$name" "$signer" "$new" "$scope")
  printf '%s\n' "$entry_old" > "$installed/$file.json"
  cat > "$version/$file-setup.sh" <<SCRIPT
#!/bin/sh
echo "\$@" > '$mark'
cat > '$installed/$file.json' <<'JSON'
$entry_new
JSON
exit 0
SCRIPT
  chmod 755 "$version/$file-setup.sh"
  seed_software_sign "$root" "$version/$file-setup.sh" "$signer"
  local sha
  sha=$(sha256sum "$version/$file-setup.sh" | cut -d' ' -f1)
  cat > "$version/$file.installer.yaml" <<YAML
PackageIdentifier: $id
PackageVersion: $new
Installers:
- InstallerType: nullsoft
  Scope: $scope
  InstallerSha256: $sha
YAML
}

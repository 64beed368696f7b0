# Sourced: the Debian archive this machine installs its packages from, as its
# own package sources name it (Debian's servers, a mirror or a caching
# proxy), so that what set-up fetches beyond the installed release comes the
# same way as everything else.
#   kv_debian_codename      the machine's release, e.g. bookworm
#   kv_debian_archive_uri   the archive's address in the release's own "deb"
#                           entry (not its -updates or -security companions)
# Both print nothing and fail when the machine's sources do not tell.

kv_debian_codename() {
  local codename=""
  [ -r /etc/os-release ] && codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$codename" ] && printf '%s\n' "$codename"
}

kv_debian_archive_uri() {
  local codename uri
  codename=$(kv_debian_codename) || return 1
  # Every configured entry, whether its lists were fetched yet or not; the
  # release's own suite, not its -updates or -security companions.
  uri=$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE)' 2>/dev/null |
        awk -v release="$codename" '$1 == "deb" && $3 == release { print $2; exit }')
  [ -n "$uri" ] && printf '%s\n' "$uri"
}

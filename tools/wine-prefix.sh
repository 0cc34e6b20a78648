# wine-prefix.sh, sourced by the scripts that make a Wine prefix or run Wine:
#   wine_prefix_env [--keep]  exports the settings every run of ours uses
#                          (tools/wine.env, beside this file: a 32-bit
#                          prefix, no debug output, no Mono/Gecko prompts,
#                          no menu entries made from shortcuts); with --keep
#                          a setting the environment has already stays
#   wine_prefix_init DIR   makes a fresh prefix in DIR (empty or missing)
#                          and sets it up for unattended runs: a virtual
#                          desktop of 1024x768 (without a window manager
#                          Wine's windows misbehave), Wine's fonts and
#                          common face replacements, no caret blink (for
#                          repeatable screenshots), .txt opened by Notepad,
#                          no crash dialog (a crash ends at once instead of
#                          waiting for a timeout). Returns 1 when wineboot
#                          fails. The wineserver is stopped at the end, so
#                          the registry is on the disk.
# Every call is under a timeout.
wine_prefix_settings=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine.env

wine_prefix_env() {
  local line name
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '' | '#'*) continue ;; esac
    name=${line%%=*}
    [ "${1:-}" = --keep ] && [ -n "${!name:-}" ] && continue
    export "$line"
  done <"$wine_prefix_settings"
}

wine_prefix_init() {
  local dir=$1
  wine_prefix_env
  WINEPREFIX=$dir timeout 180 wineboot -i >/dev/null 2>&1 || return 1
  local settings=(
    'HKCU\Software\Wine\Explorer|Desktop|REG_SZ|Default'
    'HKCU\Software\Wine\Explorer\Desktops|Default|REG_SZ|1024x768'
    'HKCU\Software\Wine\Fonts\Replacements|Times New Roman|REG_SZ|Liberation Serif'
    'HKCU\Software\Wine\Fonts\Replacements|Arial|REG_SZ|Liberation Sans'
    'HKCU\Software\Wine\Fonts\Replacements|Courier New|REG_SZ|Liberation Mono'
    'HKCU\Control Panel\Desktop|CursorBlinkRate|REG_SZ|-1'
    'HKCR\.txt||REG_SZ|txtfile'
    'HKCU\Software\Wine\WineDbg|ShowCrashDialog|REG_DWORD|0'
  )
  local entry key name type data
  for entry in "${settings[@]}"; do
    IFS='|' read -r key name type data <<<"$entry"
    if [ -z "$name" ]; then
      WINEPREFIX=$dir timeout 60 wine reg add "$key" /ve /t "$type" /d "$data" /f >/dev/null 2>&1
    else
      WINEPREFIX=$dir timeout 60 wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1
    fi
  done
  cp /usr/share/wine/fonts/* "$dir/drive_c/windows/Fonts/" 2>/dev/null
  WINEPREFIX=$dir timeout 30 wineserver -k >/dev/null 2>&1
  WINEPREFIX=$dir timeout 30 wineserver -w >/dev/null 2>&1
  return 0
}

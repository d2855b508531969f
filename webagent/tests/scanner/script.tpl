<SCRIPT language="JavaScript">
// old <!a> value
var b = "<!b>";
</script>
<!c>

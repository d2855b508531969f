<script><!--
var d = <!d>;
//-->
</script>

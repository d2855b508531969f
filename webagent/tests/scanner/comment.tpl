<p>x</p><!-- hidden <!x> tag -->
<!-- two > parts <!y> -->
<!z>
